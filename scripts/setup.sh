#!/usr/bin/env bash
# Installs what Zaravu needs from Debian's archive (only what is missing, so
# running it again is quick) and builds the project into ./build.
# Usage: scripts/setup.sh [--werror]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev libxcb1-dev
  libcanberra-dev libcanberra0 sound-theme-freedesktop
  libssl-dev tcpdump
  libgtest-dev googletest
  fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth trayer imagemagick x11-utils xdotool
  iproute2 util-linux strace
  avahi-daemon avahi-utils
  dbus dbus-x11 libglib2.0-bin openbox dunst haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  desktop-file-utils appstream dpkg-dev file fakeroot debhelper devscripts lintian xdg-utils
  nftables vde2 python3-matplotlib
  sway grim wtype qt6-wayland at-spi2-core python3-pyatspi qt6-translations-l10n
  clang clang-tidy clang-format libclang-rt-14-dev shellcheck cppcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

werror=OFF
[ "${1:-}" = "--werror" ] && werror=ON
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARAVU_WERROR=$werror >/dev/null
cmake --build "$here/build"
