#!/usr/bin/env bash
# Builds Zaravu and runs it in the given working folder, or in a demo folder
# (./demo) whose address book names this machine, 127.0.0.1, so that you can
# write and chat to yourself at once.
# Usage: scripts/run.sh [working-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"

folder=${1:-}
if [ -z "$folder" ]; then
  folder="$here/demo"
  "$here/scripts/make-demo.sh" "$folder"
fi
if [ ! -d "$folder" ]; then
  echo "No such working folder: $folder" >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
Zaravu needs a graphical desktop, and none is available here (DISPLAY is not set).
Run it from a desktop session, or start a virtual one with a notification area:
  Xvfb :9 -screen 0 1024x768x24 & export DISPLAY=:9; trayer & scripts/run.sh
or, without a tray (the main window then shows at start):
  xvfb-run -a scripts/run.sh
MSG
  exit 1
fi

cd "$folder"
exec "$here/build/app/zaravu"
