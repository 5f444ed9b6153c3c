#!/usr/bin/env bash
# Installs what Tavrin needs to build, test and run on Debian 12, and brings in the
# build-time assets from the npm registry (pinned, checksummed). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git lld
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev qt6-svg-dev qt6-qpa-plugins libqt6svg6
  qt6-positioning-dev
  qcoro-qt6-dev libpoppler-qt6-dev libgumbo-dev libpcre2-dev qtkeychain-qt6-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  libxcb-xtest0-dev
  libbenchmark-dev
  xvfb xauth xdotool x11-xkb-utils dbus dbus-daemon gnome-keyring imagemagick
  fonts-noto-color-emoji fonts-wqy-microhei fonts-dejavu-core ca-certificates
  clang-format
)
# npm brings the build-time assets; some machines ship it inside their own nodejs build.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash scripts/fetch-assets.sh
