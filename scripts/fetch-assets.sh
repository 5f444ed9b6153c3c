#!/usr/bin/env bash
# Build-time assets from the npm registry, pinned by version and SHA-256.
# They land in third_party/ (git-ignored); nothing is fetched when the app runs. The icons the app
# uses (Lucide, ISC) are few and committed under data/icons with their licence, so they are not
# fetched.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=third_party
mkdir -p "$dest"

fetch() { # name version sha256 of the tarball
  local name=$1 version=$2 sum=$3 dir="$dest/$1-$2"
  [ -f "$dir/.ok" ] && return 0
  local tmp; tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$name@$version" >/dev/null)
  local tgz; tgz=$(ls "$tmp"/*.tgz)
  if ! echo "$sum  $tgz" | sha256sum -c --quiet -; then
    echo "checksum mismatch for $name@$version" >&2; exit 1
  fi
  rm -rf "$dir"; mkdir -p "$dir"
  tar -xzf "$tgz" -C "$dir" --strip-components=1
  touch "$dir/.ok"; rm -rf "$tmp"
}

fetch tiktoken 1.0.22 55c339e756fdb17604f7c7e3eb35d2bcbffe4d960e8096e50285d1cefa51dd90
