#!/usr/bin/env bash
# The program as a Debian package, made as a maintainer makes it: a clean copy
# of the sources, `dpkg-buildpackage -us -uc -b` with debhelper's CMake build
# (the program alone, without tests and tools), lintian without errors or
# warnings, and the package's files checked. It is then installed with dpkg
# into a throw-away root (never the machine's own), the installed program
# prints its version, removed (the autostart entry stays as a conffile) and
# purged, leaving nothing behind. The source package leaves out developers'
# build folders; CPack still packs the same build; `cmake --install` under
# another prefix writes that prefix into the manual page.
# Usage: package_test.sh SOURCE-FOLDER
set -u
source_dir=$(readlink -f "$1")
for tool in dpkg-buildpackage dh dpkg-source dpkg-deb dpkg lintian cpack desktop-file-validate \
    appstreamcli groff; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6

# The sources as a checkout has them: no build folder, no demo, no git data.
src="$work/zaravu"
mkdir "$src"
tar -C "$source_dir" --exclude='./build' --exclude='./build-*' --exclude='./obj-*' \
  --exclude='./demo' --exclude='./.git' -cf - . | tar -C "$src" -xf -

# A developer's tree holds build folders: the source package leaves them out.
mkdir -p "$src/build-planted" "$src/obj-planted" "$src/build"
for folder in build-planted obj-planted build; do echo planted >"$src/$folder/CMakeCache.txt"; done
if (cd "$src" && dpkg-source --build . >"$work/source.log" 2>&1); then
  tarball=$(find "$work" -maxdepth 1 -name 'zaravu_*.tar.*' | head -1)
  tar -tf "$tarball" >"$work/source-contents.txt"
  check "the source package holds debian/rules" grep -qx 'zaravu/debian/rules' "$work/source-contents.txt"
  check "the source package holds no build folder" bash -c \
    "! grep -E '^zaravu/(build|build-planted|obj-planted)/' '$work/source-contents.txt'"
else
  cat "$work/source.log"; fail "dpkg-source --build"
fi
rm -rf "$src/build-planted" "$src/obj-planted" "$src/build"

if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b \
    >"$work/build.log" 2>&1); then
  tail -40 "$work/build.log"; echo "FAIL: dpkg-buildpackage -us -uc -b"; exit 1
fi
pass "dpkg-buildpackage -us -uc -b builds it"
grep -q GTest "$src"/obj-*/CMakeCache.txt && fail "the package's build looked for GoogleTest"
deb=$(find "$work" -maxdepth 1 -name 'zaravu_*.deb' | head -1)
changes=$(find "$work" -maxdepth 1 -name 'zaravu_*.changes' | head -1)
check "the build makes zaravu's package" test -f "$deb"

# Every tag is shown (informational ones too), so the log shows lintian ran.
lintian --display-info --show-overrides "$changes" >"$work/lintian.txt" 2>&1
lintian_status=$?
cat "$work/lintian.txt"
check "lintian checks the package" test "$lintian_status" -eq 0
check "lintian reports no error and no warning" bash -c "! grep -E '^[EW]: ' '$work/lintian.txt'"

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/contents.txt"
for path in ./usr/bin/zaravu ./usr/share/applications/zaravu.desktop \
    ./etc/xdg/autostart/zaravu.desktop ./usr/share/metainfo/example.zaravu.Zaravu.metainfo.xml \
    ./usr/share/man/man1/zaravu.1.gz ./usr/share/zaravu/newmsg.wav ./usr/share/zaravu/msgout.wav \
    ./usr/share/zaravu/msgfail.wav ./usr/share/zaravu/users.cfg.example \
    ./usr/share/doc/zaravu/copyright ./usr/share/doc/zaravu/changelog.gz; do
  check "the package holds $path" grep -qx -- "$path" "$work/contents.txt"
done
for size in 16 22 24 32 48 64 128 256; do
  check "the package holds the ${size}px icon" \
    grep -qx "./usr/share/icons/hicolor/${size}x${size}/apps/zaravu.png" "$work/contents.txt"
done
dpkg-deb -e "$deb" "$work/control"
check "the autostart entry is a conffile" grep -qx /etc/xdg/autostart/zaravu.desktop \
  "$work/control/conffiles"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
check "its dependencies are computed" bash -c "grep -q 'libqt6widgets6' <<<'$depends' &&
  grep -q 'libqt6dbus6' <<<'$depends' && grep -q 'libcanberra0' <<<'$depends' &&
  grep -q 'libc6' <<<'$depends' && grep -q 'fonts-dejavu-core' <<<'$depends'"

# A throw-away root with an empty dpkg database: dpkg installs, removes and
# purges there as on a machine, and nothing outside it is touched. The
# libraries the package depends on are the machine's own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
rootdpkg() {
  PATH="/usr/sbin:/sbin:$PATH" dpkg --root="$root" --force-not-root --force-depends \
    --force-script-chrootless "$@"
}
if rootdpkg -i "$deb" >"$work/install.log" 2>&1; then
  pass "dpkg -i installs it"
else
  cat "$work/install.log"; fail "dpkg -i installs it"
fi
version=$(dpkg-deb -f "$deb" Version)
check "the installed program prints the package's version ($version)" bash -c \
  "QT_QPA_PLATFORM=offscreen '$root/usr/bin/zaravu' --version | grep -qx 'zaravu $version'"
check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/zaravu.desktop"
check "the autostart entry is valid" desktop-file-validate "$root/etc/xdg/autostart/zaravu.desktop"
check "both entries start the user's folder" bash -c \
  "grep -qx 'Exec=zaravu --user-folder' '$root/usr/share/applications/zaravu.desktop' &&
   grep -qx 'Exec=zaravu --user-folder' '$root/etc/xdg/autostart/zaravu.desktop'"
check "the metainfo is valid" appstreamcli validate --no-net \
  "$root/usr/share/metainfo/example.zaravu.Zaravu.metainfo.xml"
screenshot=$(sed -n 's|.*<image[^>]*>https://www.zaravu.example/\(.*\)</image>.*|\1|p' \
  "$root/usr/share/metainfo/example.zaravu.Zaravu.metainfo.xml")
check "the metainfo's screenshot is an image of the sources ($screenshot)" bash -c \
  "[ -n '$screenshot' ] && file '$source_dir/$screenshot' | grep -q 'PNG image'"
zcat "$root/usr/share/man/man1/zaravu.1.gz" >"$work/zaravu.1"
check "the manual page formats without warnings" bash -c \
  "[ -z \"\$(groff -man -Tutf8 -ww -z '$work/zaravu.1' 2>&1)\" ]"
check "the manual page names the installed paths" bash -c \
  "grep -qF '/usr/share/zaravu/' '$work/zaravu.1' && grep -qF '/etc/xdg/autostart/zaravu.desktop' \
   '$work/zaravu.1' && ! grep -qF -e /usr/local -e @ '$work/zaravu.1'"
for option in --dir --user-folder --send --to --subject --body-file --chat --status --check --keygen --trust --forget \
    --help --version; do
  check "the manual page documents $option" grep -qF -- "${option//-/\\-}" "$work/zaravu.1"
done
check "the manual page names the office's address book" grep -qF /etc/zaravu/users.cfg "$work/zaravu.1"
check "the manual page says --send reads standard input" grep -q 'from standard input' "$work/zaravu.1"
# Each command's exit codes, in the manual page as in --help.
sed -n '/^\.SH "EXIT STATUS"/,/^\.SH EXAMPLES/p' "$work/zaravu.1" | tr '\n' ' ' >"$work/exit.txt"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/zaravu" --help | tr '\n' ' ' >"$work/help.txt"
for pair in "0 delivered|0 entregado" "1 it could not be done|1 no se pudo" \
    "2 an unknown recipient|2 destinatario desconocido" \
    "0 both ports accept|0 los dos puertos aceptan" "1 the machine refuses|1 el equipo los rechaza" \
    "2 no answer|2 no contesta" "3 the name does not resolve|3 el nombre no se resuelve" \
    "4 the two ports differ|4 los dos puertos no dicen lo mismo" \
    "0 the key was accepted|0 aceptada" "0 the pin was removed|0 olvidada" \
    "2 it is the administrator|2 la fija el"; do
  check "the manual page and --help both give '${pair%%|*}'" bash -c \
    "grep -qF '${pair%%|*}' '$work/exit.txt' && grep -qF '${pair#*|}' '$work/help.txt'"
done
check "the example address book is all comments" bash -c \
  "! grep -v '^#' '$root/usr/share/zaravu/users.cfg.example' | grep -q ."

rootdpkg --remove zaravu >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg --remove"; }
check "removing it keeps the autostart entry, a conffile" test -f "$root/etc/xdg/autostart/zaravu.desktop"
check "removing it takes the program" test ! -e "$root/usr/bin/zaravu"
rootdpkg --purge zaravu >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
  -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
[ -n "$left" ] && echo "$left"
check "purging it leaves nothing behind" test -z "$left"
check "dpkg knows nothing of it after the purge" bash -c \
  "! ls '$root/var/lib/dpkg/info/' | grep -q '^zaravu\.' && ! grep -q '^Package: zaravu$' '$root/var/lib/dpkg/status'"

# CPack packs the same build.
obj=$(find "$src" -maxdepth 1 -type d -name 'obj-*' | head -1)
if (cd "$obj" && cpack -G DEB >"$work/cpack.log" 2>&1); then
  cpack_deb=$(find "$obj" -maxdepth 1 -name '*.deb' | head -1)
  dpkg-deb -c "$cpack_deb" | awk '{print $6}' >"$work/cpack-contents.txt"
  check "cpack -G DEB still packs the program" grep -qx ./usr/bin/zaravu "$work/cpack-contents.txt"
else
  tail -20 "$work/cpack.log"; fail "cpack -G DEB"
fi

# Installed under another prefix, the manual page names that prefix.
prefix="$work/opt/zaravu"
if cmake --install "$obj" --prefix "$prefix" >"$work/install-prefix.log" 2>&1; then
  check "under another prefix the manual page names its data folder" \
    grep -qF "$prefix/share/zaravu/" "$prefix/share/man/man1/zaravu.1"
  check "under another prefix the autostart entry is in its etc" \
    test -f "$prefix/etc/xdg/autostart/zaravu.desktop"
  check "under another prefix the manual page names that autostart entry" \
    grep -qF "$prefix/etc/xdg/autostart/zaravu.desktop" "$prefix/share/man/man1/zaravu.1"
else
  cat "$work/install-prefix.log"; fail "cmake --install --prefix"
fi

[ $failures -eq 0 ] || exit 1
echo "package test passed"
