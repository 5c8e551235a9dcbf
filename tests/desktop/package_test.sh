#!/usr/bin/env bash
# The program as a Debian package: configured from the sources alone, without
# the tests, benchmarks and tools (so without GoogleTest), built, packed by
# CPack, listed, unpacked into a staging root, and the installed program and
# files checked: --version runs, the desktop and autostart entries, the
# metainfo and the manual page are valid, icons, sounds and the example
# address book are in place.
# Usage: package_test.sh SOURCE-FOLDER
set -u
source_dir=$(readlink -f "$1")
for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli groff; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build="$work/build"
if ! cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DZARAVU_BUILD_TOOLS=OFF >"$work/configure.log" 2>&1; then
  tail -20 "$work/configure.log"; echo "FAIL: configure without tests and tools"; exit 1
fi
pass "configures without the tests and tools"
grep -q GTest "$build/CMakeCache.txt" && fail "the program's build looked for GoogleTest"
if ! cmake --build "$build" >"$work/build.log" 2>&1; then
  tail -20 "$work/build.log"; echo "FAIL: build"; exit 1
fi
pass "builds without the tests and tools"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { tail -20 "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(find "$build" -maxdepth 1 -name "*.deb" | head -1)
check "cpack -G DEB makes a package" test -f "$deb"
dpkg-deb -c "$deb" | tee "$work/contents.txt" | awk '{print $6}'
for path in ./usr/bin/zaravu ./usr/share/applications/zaravu.desktop \
    ./etc/xdg/autostart/zaravu.desktop ./usr/share/metainfo/example.zaravu.Zaravu.metainfo.xml \
    ./usr/share/man/man1/zaravu.1 ./usr/share/zaravu/newmsg.wav ./usr/share/zaravu/msgout.wav \
    ./usr/share/zaravu/msgfail.wav ./usr/share/zaravu/users.cfg.example; do
  check "the package holds $path" grep -q " $path\$" "$work/contents.txt"
done
for size in 16 22 24 32 48 64 128 256; do
  check "the package holds the ${size}px icon" \
    grep -q " ./usr/share/icons/hicolor/${size}x${size}/apps/zaravu.png\$" "$work/contents.txt"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
check "its dependencies are computed" bash -c "grep -q 'libqt6widgets6' <<<'$depends' && grep -q 'libqt6dbus6' <<<'$depends' && grep -q 'libc6' <<<'$depends'"

root="$work/root"
dpkg -x "$deb" "$root"
check "the installed program prints its version" bash -c \
  "QT_QPA_PLATFORM=offscreen '$root/usr/bin/zaravu' --version | grep -qx 'zaravu [0-9][0-9.]*'"
check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/zaravu.desktop"
check "the autostart entry is valid" desktop-file-validate "$root/etc/xdg/autostart/zaravu.desktop"
check "both entries start the user's folder" bash -c \
  "grep -qx 'Exec=zaravu --user-folder' '$root/usr/share/applications/zaravu.desktop' &&
   grep -qx 'Exec=zaravu --user-folder' '$root/etc/xdg/autostart/zaravu.desktop'"
check "the metainfo is valid" appstreamcli validate --no-net \
  "$root/usr/share/metainfo/example.zaravu.Zaravu.metainfo.xml"
zcat -f "$root/usr/share/man/man1/zaravu.1"* >"$work/zaravu.1"
check "the manual page formats without warnings" bash -c \
  "[ -z \"\$(groff -man -Tutf8 -ww -z '$work/zaravu.1' 2>&1)\" ]"
for option in --dir --user-folder --send --to --subject --body-file --chat --status --check --help --version; do
  check "the manual page documents $option" grep -qF -- "${option//-/\\-}" "$work/zaravu.1"
done
check "the example address book is all comments" bash -c \
  "! grep -v '^#' '$root/usr/share/zaravu/users.cfg.example' | grep -q ."

[ $failures -eq 0 ] || exit 1
echo "package test passed"
