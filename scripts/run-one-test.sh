#!/usr/bin/env bash
# Runs one test with a home and XDG folders of its own, so tests that CTest runs in parallel
# never share a settings file or a store.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
export XDG_CACHE_HOME="$dir/cache"
rc=0
"$@" || rc=$?
exit "$rc"
