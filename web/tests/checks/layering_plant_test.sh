#!/usr/bin/env bash
# The page's layering check judged on a planted tree with the page's real folder order: a downward
# import passes; an upward one (static, re-export or dynamic), a folder the order does not place and
# a Svelte component under lib/ fail and are named.
set -euo pipefail
source_dir=${1:?usage: layering_plant_test.sh <source dir>}
check=(node "$source_dir/scripts/check-page-layering")
source "$(dirname "$0")/plant_support.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cp "$source_dir/web/layers.txt" "$tree/"
mkdir -p "$tree/src/lib/ipc" "$tree/src/lib/canvas" "$tree/src/app/frame" "$tree/src/app/page"
printf "export const x = 1;\n" > "$tree/src/lib/ipc/invoke.ts"
printf "import { x } from '../ipc/invoke';\nexport const y = x;\n" > "$tree/src/lib/canvas/pageZoom.ts"
printf "<script lang=\"ts\">\n  import { y } from '../../lib/canvas/pageZoom';\n  import Icon from '../frame/Icon.svelte';\n</script>\n" > "$tree/src/app/page/PageView.svelte"
printf "<script lang=\"ts\"></script>\n" > "$tree/src/app/frame/Icon.svelte"
expect_pass "a downward import"

printf "export const z = 2;\n  import {\n  y,\n} from '../canvas/pageZoom';\n" > "$tree/src/lib/ipc/planted.ts"
expect_fail 'an upward import in lib/' 'src/lib/ipc/planted.ts:4: lib/ipc imports from lib/canvas, which comes after it (../canvas/pageZoom)'
printf "export { y } from '../../app/page/PageView.svelte';\n" > "$tree/src/lib/ipc/planted.ts"
expect_fail 'an upward re-export' 'src/lib/ipc/planted.ts:1: lib/ipc imports from app/page, which comes after it'
printf "export const load = () => import('../canvas/pageZoom');\n" > "$tree/src/lib/ipc/planted.ts"
expect_fail 'an upward dynamic import' 'src/lib/ipc/planted.ts:1: lib/ipc imports from lib/canvas, which comes after it'
rm "$tree/src/lib/ipc/planted.ts"

printf "<script lang=\"ts\">\n  import Bar from '../page/PageView.svelte';\n</script>\n" > "$tree/src/app/frame/Planted.svelte"
expect_fail 'an upward import between screens' 'src/app/frame/Planted.svelte:2: app/frame imports from app/page, which comes after it'
rm "$tree/src/app/frame/Planted.svelte"

mkdir -p "$tree/src/extra"
printf "export const w = 3;\n" > "$tree/src/extra/planted.ts"
expect_fail 'a folder the order does not place' 'src/extra: a folder web/layers.txt does not place'
rm -r "$tree/src/extra"

printf "<script lang=\"ts\"></script>\n" > "$tree/src/lib/canvas/Planted.svelte"
expect_fail 'a component under lib/' 'src/lib/canvas/Planted.svelte: a Svelte component under lib/'
rm "$tree/src/lib/canvas/Planted.svelte"
expect_pass "the clean tree"
echo "page layering check: downward passes, upward fails"
