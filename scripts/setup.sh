#!/usr/bin/env bash
# Installs what Zaravu needs from Debian's archive (only what is missing, so
# running it again is quick) and builds the project into ./build.
# Usage: scripts/setup.sh [--werror]   everything: the program, its tests,
#                                      tools and checks (what scripts/test.sh runs)
#        scripts/setup.sh --run        only what building and running the
#                                      program needs, and only the program
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# What building the program and running it on a desktop need.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev qt6-wayland qt6-translations-l10n
  libcanberra-dev libcanberra0 sound-theme-freedesktop
  libssl-dev
  fonts-dejavu-core fonts-noto-color-emoji
)
# What the tests, the benchmarks and the checks need besides.
test_packages=(
  git libx11-dev tcpdump
  libgtest-dev googletest
  xvfb xauth trayer imagemagick x11-utils xdotool
  iproute2 util-linux strace
  avahi-daemon avahi-utils
  dbus dbus-x11 libglib2.0-bin openbox dunst haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils
  desktop-file-utils appstream dpkg-dev file fakeroot debhelper devscripts lintian xdg-utils
  nftables vde2 python3-matplotlib
  sway grim wtype at-spi2-core python3-pyatspi
  clang clang-tidy clang-format libclang-rt-14-dev shellcheck cppcheck
)

mode=all werror=OFF
case "${1:-}" in
  --run) mode=run ;;
  --werror) werror=ON ;;
  "") ;;
  *) echo "Usage: scripts/setup.sh [--werror | --run]" >&2; exit 2 ;;
esac
packages=("${run_packages[@]}")
[ $mode = all ] && packages+=("${test_packages[@]}")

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

if [ $mode = run ]; then
  # Only the program. A build folder made before keeps its settings (a
  # developer's tests stay configured); a new one leaves out the tests and
  # tools, which need the packages above that this mode does not install.
  if [ ! -f "$here/build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DBUILD_TESTING=OFF -DZARAVU_BUILD_TOOLS=OFF >/dev/null
  fi
  cmake --build "$here/build" --target zaravu
  exit 0
fi
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARAVU_WERROR=$werror \
  -DBUILD_TESTING=ON -DZARAVU_BUILD_TOOLS=ON >/dev/null
cmake --build "$here/build"
