#!/usr/bin/env bash
# Runs one test with a home and XDG folders of its own, so tests that CTest runs in parallel
# never share a settings file or a store.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/config" "$dir/data" "$dir/cache"
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
export XDG_CACHE_HOME="$dir/cache"
# For a sanitizer build (TAVRIN_SANITIZE; other builds ignore these): the first fault ends the
# test, and leaks fail it too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rc=0
"$@" || rc=$?
exit "$rc"
