#!/usr/bin/env bash
# Cold start of the app to its first mapped main window ("Chat"), and the resident memory a
# second later, with an empty store in a clean home folder. Runs under Xvfb.
# Usage: xvfb-run -a bash bench/bench_app_startup.sh [build]
set -euo pipefail
build=${1:-build}
binary=$(cd "$build/src" && pwd)/tavrin
jail=$(mktemp -d)
trap 'rm -rf "$jail"' EXIT
export HOME=$jail XDG_CONFIG_HOME=$jail/.config XDG_DATA_HOME=$jail/.local/share
export XDG_RUNTIME_DIR=$jail/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No welcome sheet: measure the main window itself.
mkdir -p "$XDG_CONFIG_HOME/Tavrin" && printf '[General]\nwelcome_v2_macos=false\n' > "$XDG_CONFIG_HOME/Tavrin/Tavrin.conf"
start=$(date +%s%N)
"$binary" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --name '^Chat$' >/dev/null 2>&1; do sleep 0.005; done
mapped=$(date +%s%N)
sleep 1
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "cold start to mapped main window: $(( (mapped - start) / 1000000 )) ms"
echo "resident memory after start (empty store): $(( rss / 1024 )) MB"
