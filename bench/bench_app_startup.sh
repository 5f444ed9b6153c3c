#!/usr/bin/env bash
# Start of the app to its first mapped main window ("Chat"), and the resident memory once it has
# settled: with an empty store, and with a stored 1,000-message chat selected. Each run starts in
# a clean home folder (the file cache stays warm). Runs under Xvfb. Each app start is followed by
# a start of a bare Qt window (bare_window), and the ratio of the medians is the figure held to
# the goal of 1.25 (the machine's own speed and load cancel out).
# The moment of mapping is the X server's own map event: map_watch (built here from
# bench/map_watch.cpp) listens on the root window before it starts the program, so the figure
# carries no polling delay. The CPU time the process has used when its window is mapped (all its
# threads) is given next to the wall time: on a busy machine it says more than the wall clock.
# With the store file out of the system's cache, as after a reboot when Tavrin starts at login:
# a 10 MB and a 500 MB store (a 1,000-message chat selected, and chats of 1 MB pictures before
# it), each seeded once, the file dropped from the cache before each start; the figure held to
# the goal is the ratio of the two medians (at most 1.2).
# Usage: xvfb-run -a bash bench/bench_app_startup.sh [build] [runs] [all|evicted]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
cases=${3:-all}
binary=$(cd "$build/src" && pwd)/tavrin
bare=$(cd "$build/bench" && pwd)/bare_window
seed=$(cd "$build/bench" && pwd)/seed_chat_store
source_dir=$(cd "$(dirname "$0")" && pwd)
watch=$(cd "$build/bench" && pwd)/map_watch
if [ ! -x "$watch" ] || [ "$source_dir/map_watch.cpp" -nt "$watch" ]; then
  ${CXX:-c++} -std=c++20 -O2 -Wall -Wextra -Werror -o "$watch" "$source_dir/map_watch.cpp" -lxcb
fi

# One run: prints "<ms to mapped window> <resident kB after settling> <CPU ms at mapping>
# <threads after settling>".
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
  local ms cpu rss threads program=${2:-$binary}
  # Settling: the selected chat loads and its last messages are laid out.
  read -r ms cpu rss threads < <("$watch" Chat 3000 "$program")
  rm -rf "$jail"
  echo "$ms $rss $cpu $threads"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() {
  local label=$1 messages=$2 times=() bare_times=() cpus=() bare_cpus=() kbs=() bare_kbs=()
  local threads=() bare_threads=() ms kb cpu count
  for _ in $(seq "$runs"); do
    read -r ms kb cpu count < <(measure "$messages")
    times+=("$ms")
    cpus+=("$cpu")
    kbs+=("$kb")
    threads+=("$count")
    read -r ms kb cpu count < <(measure 0 "$bare")
    bare_times+=("$ms")
    bare_cpus+=("$cpu")
    bare_kbs+=("$kb")
    bare_threads+=("$count")
  done
  local sorted app_median bare_median cpu_median bare_cpu_median
  sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
  app_median=$(median "${times[@]}")
  bare_median=$(median "${bare_times[@]}")
  cpu_median=$(median "${cpus[@]}")
  bare_cpu_median=$(median "${bare_cpus[@]}")
  echo "$label: start to the map event of the main window, ms (sorted): $sorted"
  echo "  bare Qt window median ${bare_median} ms; ratio $(awk -v a="$app_median" -v b="$bare_median" 'BEGIN {printf "%.2f", a / b}') (goal <= 1.25; <= 300 ms at load 4)"
  echo "  CPU time at mapping (all threads), median: ${cpu_median} ms against the bare window's ${bare_cpu_median} ms; ratio $(awk -v a="$cpu_median" -v b="$bare_cpu_median" 'BEGIN {printf "%.2f", a / b}')"
  echo "  after settling, median: resident $(( $(median "${kbs[@]}") / 1024 )) MB, $(median "${threads[@]}") threads; bare window $(( $(median "${bare_kbs[@]}") / 1024 )) MB, $(median "${bare_threads[@]}") threads"
  echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Prints the median ms to the map event of starts whose store file was evicted first.
report_evicted() {
  local label=$1 pictures=$2 jail store times=() cpus=() ms kb cpu count
  jail=$(mktemp -d)
  export HOME=$jail XDG_CONFIG_HOME=$jail/.config XDG_DATA_HOME=$jail/.local/share
  export XDG_RUNTIME_DIR=$jail/run
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  "$seed" 1000 "$pictures" >/dev/null
  store=$XDG_DATA_HOME/Tavrin/tavrin_database.store
  for _ in $(seq "$runs"); do
    sync "$store"
    for file in "$store" "$store-wal"; do
      [ -f "$file" ] && dd if="$file" iflag=nocache count=0 status=none
    done
    read -r ms cpu kb count < <("$watch" Chat 3000 "$binary")
    times+=("$ms")
    cpus+=("$cpu")
  done
  {
    echo "$label ($(($(stat -c %s "$store") / 1000000)) MB), file evicted: start to the map event, ms (sorted): $(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')"
    echo "  CPU time at mapping, median: $(median "${cpus[@]}") ms; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  } >&2
  rm -rf "$jail"
  median "${times[@]}"
}

if [ "$cases" = all ]; then
  report "empty store" 0
  report "1,000-message chat selected" 1000
fi
small=$(report_evicted "10 MB store" 9)
large=$(report_evicted "500 MB store" 499)
echo "500 MB against 10 MB, file evicted: median $large ms against $small ms; ratio $(awk -v a="$large" -v b="$small" 'BEGIN {printf "%.2f", a / b}') (goal <= 1.2)"
