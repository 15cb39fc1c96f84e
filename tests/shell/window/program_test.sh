#!/usr/bin/env bash
# program_test.sh <program folder> <run-app script> <artifacts folder>, under xvfb-run: the built
# program shows one window "QuillStow" of 1024 × 768 with a minimum of 900 × 600, paints it,
# writes its setup line, and ends with status 0 when the window is closed as a window manager closes
# it (the end of the loop records no shutdown, as no notebook is open); then the same through the script behind `make run`.
set -euo pipefail
bin=$1 run_app=$2 artifacts=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
fail() { echo "FAIL: $*" >&2; exit 1; }

wait_window() {
  local id="" deadline=$((SECONDS + 120))
  # A search ends early with an X error when another window goes away while it runs (the previous
  # program's window closing), so it is asked again until the window is there or the time is up.
  while [ -z "$id" ] && [ "$SECONDS" -lt "$deadline" ]; do
    id=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuillStow$' 2>/dev/null | head -1) || true
    [ -n "$id" ] || sleep 0.2
  done
  [ -n "$id" ] || fail "no window named QuillStow appeared"
  echo "$id"
}

# Closes the window and sets `status` to the program's exit status (bounded: the program must end).
close_and_wait() {
  local pid=$1 win=$2
  python3 "$(dirname "$0")/close_window.py" "$win" || fail "the window could not be asked to close"
  for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "the program did not end after its window was closed"; }
  status=0
  wait "$pid" || status=$?
}

# 1. The program itself.
data="$scratch/data"
XDG_DATA_HOME="$data" "$bin/quillstow" 2>"$scratch/stderr" &
pid=$!
win=$(wait_window)
[ "$(xdotool search --onlyvisible --name '^QuillStow$' | wc -l)" = 1 ] || fail "more than one window named QuillStow is shown"
[ "$(xwininfo -root -children | grep -c '"QuillStow"')" = 1 ] || fail "not exactly one top-level window QuillStow"
size=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = 1024x768 ] || fail "inner size $size, not 1024x768"
xprop -id "$win" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 900 by 600' ||
  fail "minimum size hints: $(xprop -id "$win" WM_NORMAL_HINTS)"
# The page paints: the screen holds more than one colour once it has (bounded wait).
colours=1
deadline=$((SECONDS + 120))  # a loaded machine can take long to paint the first frame
while [ "$SECONDS" -lt "$deadline" ]; do
  import -window root "$artifacts/window.png"
  colours=$(identify -format %k "$artifacts/window.png")
  [ "$colours" -gt 1 ] && break
  sleep 0.2
done
[ "$colours" -gt 1 ] || fail "the screenshot is of one colour"
grep -qx "\[quillstow\] audit trail: $data/com.ferncroft.quillstow/.* (kept 30 days)" "$scratch/stderr" ||
  fail "no setup line on standard error: $(cat "$scratch/stderr")"
close_and_wait "$pid" "$win"
[ "$status" = 0 ] || fail "exit status $status after the window was closed"
# The page's quit flow records its own shutdown (had_active=false); the loop's end adds none, as no
# notebook was open.
shutdowns=$(cat "$data"/com.ferncroft.quillstow/logs/* | grep 'op="app_shutdown"' || true)
if grep -q 'had_active=true\|timed_out=true' <<<"$shutdowns"; then fail "a shutdown with a notebook was recorded: $shutdowns"; fi
echo "program: ok ($size, $colours colours)"

# 2. The script behind `make run`, with the caller's XDG_DATA_HOME.
run_data="$scratch/run"
XDG_DATA_HOME="$run_data" bash "$run_app" "$bin" 2>"$scratch/run-stderr" &
pid=$!
win=$(wait_window)
grep -q "^run-app: data in $run_data" "$scratch/run-stderr" || fail "run-app said: $(cat "$scratch/run-stderr")"
notebook="$run_data/Notebooks/Trial notebook.quillstow"
# The test page embedded in place of a front end that was not built here opens no notebook.
front_end=$(cat "$bin/src/shell/assets/stamp/source-folder.txt")
if grep -q "reopening" "$scratch/run-stderr" && [ "${front_end%/web/dist}" != "$front_end" ]; then
  [ -d "$notebook" ] || fail "the trial notebook was not created"
  # The seed opened it once; the page's boot opens it again (bounded wait).
  opened=0
  for _ in $(seq 300); do
    opened=$(cat "$run_data"/com.ferncroft.quillstow/logs/* 2>/dev/null | grep -c notebook_opened || true)
    [ "$opened" -ge 2 ] && break
    sleep 0.2
  done
  [ "$opened" -ge 2 ] || fail "the page did not reopen the trial notebook"
fi
close_and_wait "$pid" "$win"
[ "$status" = 0 ] || fail "make run's program ended with status $status"
echo "make run: ok ($(grep -o 'reopening.*\|not prepared.*' "$scratch/run-stderr"))"
