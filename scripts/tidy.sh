#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's sources in a configured
# build folder, in parallel. Usage: scripts/tidy.sh BUILD_DIR [JOBS]
# Every C++ file of the project is checked; `skipped` names folders left out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
skipped='packaging/'
# run-clang-tidy takes a regular expression of the files to check.
files="^$here/(?!($skipped)|build)[a-z]+/.*\\.cpp\$"
log="$build/clang-tidy.log"
status=0
run-clang-tidy -p "$build" -j "$jobs" -quiet "$files" > "$log" 2>&1 || status=$?
# The findings with their context, without the progress lines.
grep -E -A3 '(warning|error):' "$log" || true
echo "clang-tidy: $(grep -c -E '^/.*(warning|error):' "$log" || true) findings, exit $status (log: $log)"
exit $status
