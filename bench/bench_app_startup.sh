#!/usr/bin/env bash
# Start of the app to its first mapped main window ("Chat"), and the resident memory once it has
# settled: with an empty store, and with a stored 1,000-message chat selected. Each run starts in
# a clean home folder (the file cache stays warm). Runs under Xvfb. Each app start is followed by
# a start of a bare Qt window (bare_window), and the ratio of the medians is the figure held to
# the goal of 1.25 (the machine's own speed and load cancel out). The CPU time the process has
# used when its window is mapped (all its threads, from /proc) is given next to the wall time: on
# a busy machine it says more than the wall clock.
# Usage: xvfb-run -a bash bench/bench_app_startup.sh [build] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
binary=$(cd "$build/src" && pwd)/tavrin
bare=$(cd "$build/bench" && pwd)/bare_window
seed=$(cd "$build/bench" && pwd)/seed_chat_store

# CPU time of every thread of a process so far, in ms.
cpu_ms() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%d", ns / 1000000}'
}

# One run: prints "<ms to mapped window> <resident kB after settling> <CPU ms at mapping>".
measure() {
  local messages=$1 jail
  jail=$(mktemp -d)
  export HOME=$jail XDG_CONFIG_HOME=$jail/.config XDG_DATA_HOME=$jail/.local/share
  export XDG_RUNTIME_DIR=$jail/run
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Tavrin" && chmod 700 "$XDG_RUNTIME_DIR"
  if [ "$messages" -gt 0 ]; then
    "$seed" "$messages" >/dev/null
  else
    # No welcome sheet: measure the main window itself.
    printf '[General]\nwelcome_v2_macos=false\n' > "$XDG_CONFIG_HOME/Tavrin/Tavrin.conf"
  fi
  local start mapped pid rss cpu program=${2:-$binary}
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^Chat$' >/dev/null 2>&1; do sleep 0.005; done
  mapped=$(date +%s%N)
  cpu=$(cpu_ms "$pid")
  sleep 3 # the selected chat loads and its last messages are laid out
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$jail"
  echo "$(( (mapped - start) / 1000000 )) $rss $cpu"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() {
  local label=$1 messages=$2 times=() bare_times=() cpus=() bare_cpus=() rss=0 line
  for _ in $(seq "$runs"); do
    read -r ms kb cpu < <(measure "$messages")
    times+=("$ms")
    cpus+=("$cpu")
    rss=$kb
    read -r ms kb cpu < <(measure 0 "$bare")
    bare_times+=("$ms")
    bare_cpus+=("$cpu")
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  local app_median bare_median
  app_median=$(median "${times[@]}")
  bare_median=$(median "${bare_times[@]}")
  echo "$label: start to mapped main window, ms (sorted): $sorted; resident after settling: $(( rss / 1024 )) MB"
  local cpu_median bare_cpu_median
  cpu_median=$(median "${cpus[@]}")
  bare_cpu_median=$(median "${bare_cpus[@]}")
  echo "  CPU time at mapping, median: ${cpu_median} ms against the bare window's ${bare_cpu_median} ms; ratio $(awk -v a="$cpu_median" -v b="$bare_cpu_median" 'BEGIN {printf "%.2f", a / b}')"
  echo "  bare Qt window median ${bare_median} ms; ratio $(awk -v a="$app_median" -v b="$bare_median" 'BEGIN {printf "%.2f", a / b}') (goal <= 1.25; <= 300 ms at load 4); load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

report "empty store" 0
report "1,000-message chat selected" 1000
