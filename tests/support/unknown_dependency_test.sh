#!/usr/bin/env bash
# qs_module judged on a planted project: a dependency on a module added before it configures, a
# misspelled one stops the configure and is named.
set -euo pipefail
source_dir=${1:?usage: unknown_dependency_test.sh <source dir>}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/base" "$tree/src/json"
printf 'int base_value() { return 1; }\n' > "$tree/src/base/value.cpp"
printf 'int json_value() { return 2; }\n' > "$tree/src/json/value.cpp"
printf 'qs_module(base)\n' > "$tree/src/base/CMakeLists.txt"
write_project() {
  printf 'qs_module(json DEPS %s)\n' "$1" > "$tree/src/json/CMakeLists.txt"
  cat > "$tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(planted CXX)
include($source_dir/cmake/quillstow.cmake)
add_subdirectory(src/base)
add_subdirectory(src/json)
CMAKE
}

write_project qs_base
cmake -S "$tree" -B "$tree/build" >/dev/null || { echo "FAIL: a known dependency was rejected"; exit 1; }

rm -rf "$tree/build"
write_project qs_bsae
if out=$(cmake -S "$tree" -B "$tree/build" 2>&1); then echo "FAIL: a misspelled dependency configured"; exit 1; fi
grep -q 'module json depends on qs_bsae, which is no module added before it' <<<"$out" || { echo "FAIL: $out"; exit 1; }
echo "qs_module: a known dependency configures, a misspelled one fails"
