#!/usr/bin/env bash
# The page's format check judged on a planted tree with the page's real Prettier settings: files as
# Prettier writes them pass; a misformatted script or component fails and is named.
set -euo pipefail
source_dir=${1:?usage: format_plant_test.sh <source dir>}
check=(bash "$source_dir/scripts/check-page-format")
source "$(dirname "$0")/plant_support.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$source_dir/web/.prettierrc.json" "$tree/"
ln -s "$source_dir/web/node_modules" "$tree/node_modules"
mkdir -p "$tree/src/lib/format" "$tree/src/app/frame" "$tree/tests/unit"
printf "export const sum = (a: number, b: number): number => a + b;\n" > "$tree/src/lib/format/fine.ts"
printf '<script lang="ts">\n  let { name }: { name: string } = $props();\n</script>\n\n<p>{name}</p>\n' > "$tree/src/app/frame/Fine.svelte"
printf "import { sum } from '../../src/lib/format/fine';\n\nexport const three = sum(1, 2);\n" > "$tree/tests/unit/fine.ts"
expect_pass "a formatted tree"

printf 'export const sum = (a:number,b:number):number=>a+b\n' > "$tree/src/lib/format/planted.ts"
expect_fail 'a misformatted script' 'src/lib/format/planted.ts'
rm "$tree/src/lib/format/planted.ts"
printf '<script lang="ts">\nlet { name }: { name: string } = $props()\n</script>\n<p>{name}</p>\n' > "$tree/src/app/frame/Planted.svelte"
expect_fail 'a misformatted component' 'src/app/frame/Planted.svelte'
rm "$tree/src/app/frame/Planted.svelte"
printf "export const long = ['aaaaaaaaaaaaaaaaaaaa', 'bbbbbbbbbbbbbbbbbbbb', 'cccccccccccccccccccc', 'dddddddddddddddddddd', 'eeeeeeeeeeeeeeeeeeee'];\n" > "$tree/tests/unit/planted.ts"
expect_fail 'a test file over the line width' 'tests/unit/planted.ts'
rm "$tree/tests/unit/planted.ts"
expect_pass "the clean tree"
echo "page format check: formatted passes, misformatted fails"
