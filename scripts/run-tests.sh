#!/usr/bin/env bash
# Runs every test headless: widgets offscreen, a private D-Bus session with an unlocked
# keyring for the keychain test, and an X server for what needs a real display.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export HOME="$scratch/home" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
jobs=$(nproc)
dbus-run-session -- bash -c '
  printf %s tavrin-ci | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$0" --output-on-failure -j "$1"
' "$build" "$jobs"
