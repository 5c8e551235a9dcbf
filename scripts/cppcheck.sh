#!/usr/bin/env bash
# Runs cppcheck over the project's sources as a configured build folder
# compiles them (its compile_commands.json). Findings that are wrong about
# this code are listed, with their reasons, in cmake/cppcheck.supp.
# Usage: scripts/cppcheck.sh BUILD_DIR [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
cd "$here"
# A module compiles with its headers staged as links under build/map
# (cmake/ZaravuModules.cmake); cppcheck reads them from the source tree, so
# that a finding in a header is not taken for one in a generated file.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed -E "s#-I$build/map/[a-z_]+#-I$here#g" "$build/compile_commands.json" > "$commands/compile_commands.json"
# The generated sources (moc, resources) belong to Qt's tools, not to us.
cppcheck --project="$commands/compile_commands.json" -j "$jobs" -q \
  --enable=warning,performance,portability --inline-suppr \
  --library=qt --library=googletest \
  -i "$build/" --suppress="*:$build/*" --suppressions-list=cmake/cppcheck.supp \
  --template='{file}:{line}: {severity}: {message} [{id}]' \
  --error-exitcode=1 >/dev/null
echo "cppcheck: no findings"
