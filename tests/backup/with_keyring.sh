#!/bin/sh
# Runs one test binary inside a private session bus with a gnome-keyring-daemon whose default
# ("login") keyring is unlocked with the password "quillstow-test"; the keyring lives in a
# scratch home that goes away afterwards.
set -e
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/home/.local/share"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
  printf %s quillstow-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
