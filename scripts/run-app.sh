#!/usr/bin/env bash
# Starts Tavrin from a build folder. First it installs the desktop entry and the icon for the
# current user (under $XDG_DATA_HOME, ~/.local/share by default), so the desktop shows the app's
# name and icon; the entry's Exec points at this build's binary.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$build/src" && pwd)/tavrin
data=${XDG_DATA_HOME:-$HOME/.local/share}
mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
sed "s|^Exec=.*|Exec=$binary|" "$here/data/tavrin.desktop" > "$data/applications/tavrin.desktop"
cp "$here/data/tavrin.svg" "$data/icons/hicolor/scalable/apps/tavrin.svg"
exec "$binary"
