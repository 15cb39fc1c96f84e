#!/usr/bin/env bash
# The layering check judged on a planted tree with the project's real module order: a downward
# include passes, an upward one in src/ or tests/ fails and is named, and so does a cycle among
# the subfolders of src/backup or of src/backup_ops.
set -euo pipefail
source_dir=${1:?usage: layering_plant_test.sh <source dir>}
check=$source_dir/scripts/check-layering
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$source_dir/CMakeLists.txt" "$tree/"
mkdir -p "$tree/src/json" "$tree/src/shell" "$tree/tests/base"
printf '#include "base/utf8.hpp"\n#include <string>\n' > "$tree/src/json/fine.hpp"
printf '#include "json/fine.hpp"\n' > "$tree/src/shell/fine.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: a downward include was rejected"; exit 1; }

printf '#include <string>\n  #  include "shell/window.hpp"\n' > "$tree/src/json/planted.hpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: an upward include in src/ passed: $out"; exit 1; fi
grep -q 'src/json/planted.hpp:2: module json includes a header of shell' <<<"$out" || { echo "FAIL: $out"; exit 1; }
rm "$tree/src/json/planted.hpp"

printf '#include <dispatch/frame.hpp>\n' > "$tree/tests/base/planted_test.cpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: an upward include in tests/ passed: $out"; exit 1; fi
grep -q 'tests/base/planted_test.cpp:1: module base includes a header of dispatch' <<<"$out" || { echo "FAIL: $out"; exit 1; }
rm "$tree/tests/base/planted_test.cpp"

# Inside src/backup the subfolders are layered as well: a chain of includes passes; an include
# that closes it into a cycle fails, and every include along the cycle is named.
mkdir -p "$tree/src/backup/format" "$tree/src/backup/transport" "$tree/src/backup/engine"
printf '#include "backup/format/naming.hpp"\n' > "$tree/src/backup/transport/fine.hpp"
printf '#include "backup/transport/fine.hpp"\n#include "backup/engine/own.hpp"\n' > "$tree/src/backup/engine/fine.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: layered subfolders of src/backup were rejected"; exit 1; }
printf '#include <string>\n#include <backup/engine/fine.hpp>\n' > "$tree/src/backup/format/planted.hpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: a subfolder cycle in src/backup passed: $out"; exit 1; fi
for edge in 'src/backup/format/planted.hpp:2: src/backup/format includes a header of src/backup/engine' \
            'src/backup/engine/fine.cpp:1: src/backup/engine includes a header of src/backup/transport' \
            'src/backup/transport/fine.hpp:1: src/backup/transport includes a header of src/backup/format'; do
  grep -qF "$edge" <<<"$out" || { echo "FAIL: $edge not named in: $out"; exit 1; }
done
grep -q 'engine/fine.cpp:2' <<<"$out" && { echo "FAIL: an include within one subfolder was named: $out"; exit 1; }
rm "$tree/src/backup/format/planted.hpp"
"$check" "$tree" >/dev/null || { echo "FAIL: the tree without the plant was rejected"; exit 1; }

# src/backup_ops is layered the same way: ops may use session; session reaching back to ops fails.
mkdir -p "$tree/src/backup_ops/session" "$tree/src/backup_ops/ops"
printf '#include "backup_ops/session/backup_session.hpp"\n' > "$tree/src/backup_ops/ops/fine.cpp"
"$check" "$tree" >/dev/null || { echo "FAIL: ops using session in src/backup_ops was rejected"; exit 1; }
printf '#include "backup_ops/ops/restore.hpp"\n' > "$tree/src/backup_ops/session/planted.hpp"
if out=$("$check" "$tree" 2>&1); then echo "FAIL: a subfolder cycle in src/backup_ops passed: $out"; exit 1; fi
for edge in 'src/backup_ops/session/planted.hpp:1: src/backup_ops/session includes a header of src/backup_ops/ops' \
            'src/backup_ops/ops/fine.cpp:1: src/backup_ops/ops includes a header of src/backup_ops/session'; do
  grep -qF "$edge" <<<"$out" || { echo "FAIL: $edge not named in: $out"; exit 1; }
done
rm "$tree/src/backup_ops/session/planted.hpp"
"$check" "$tree" >/dev/null || { echo "FAIL: the tree without the backup_ops plant was rejected"; exit 1; }

# The link list: a library linking modules below it and outside libraries passes; one linking a
# module above it fails and is named.
printf 'json qs_base PkgConfig::SODIUM\nshell qs_json qs_base Threads::Threads\n' > "$tree/links.txt"
"$check" "$tree" "$tree/links.txt" >/dev/null || { echo "FAIL: a downward link was rejected"; exit 1; }
printf 'json qs_base\nbase qs_json\n' > "$tree/links.txt"
if out=$("$check" "$tree" "$tree/links.txt" 2>&1); then echo "FAIL: an upward link passed: $out"; exit 1; fi
grep -q 'links.txt:2: the library of module base links the library of json' <<<"$out" || { echo "FAIL: $out"; exit 1; }
echo "layering check: downward passes, upward and cyclic fail"
