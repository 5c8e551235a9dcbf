#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, and runs every test,
# the end-to-end tests across network namespaces included (they need root and
# report themselves skipped without it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" --werror
cd "$here/build"
ctest --output-on-failure --timeout 900 -j2
