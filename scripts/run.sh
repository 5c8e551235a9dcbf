#!/usr/bin/env bash
# Builds Zaravu and runs it in the given working folder, or in a demo folder
# (./demo) whose address book names this machine, 127.0.0.1, so that you can
# write and chat to yourself at once. Only what the program needs is
# installed and built; scripts/test.sh brings the tests and their tools.
# Usage: scripts/run.sh [working-folder]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" --run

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
Run it from a desktop session, or start a virtual one with a notification area
for the icon and a window manager (it hands the keyboard to the window you
pick and gives the dialogs their title bars; the skinned main window draws
its own):
  sudo apt-get install xvfb openbox trayer
  Xvfb :9 -screen 0 1024x768x24 & export DISPLAY=:9; openbox & trayer & scripts/run.sh
or, without a tray (the main window then shows at start):
  xvfb-run -a scripts/run.sh
MSG
  exit 1
fi

cd "$folder"
zaravu="$here/build/app/zaravu"
"$zaravu" &
pid=$!
# The instance answers --status once it has taken its ports and its local
# socket; until then (or if it ends at start) there is nothing to point at.
while kill -0 "$pid" 2>/dev/null; do
  state=$("$zaravu" --status 2>/dev/null || true)
  if [[ $state == "Zaravu está en marcha"* ]]; then
    cat <<MSG
Zaravu is running (process $pid) in $folder.
Its icon is in the desktop's notification area (the tray): double-click it to
open the main window (on a StatusNotifierItem panel such as Plasma's, click it
once); right-click it for the menu. On a desktop without a notification area
the main window is already open, and its minimise button keeps it reachable.
"Salir" in that menu, or Ctrl+C here, ends it.
MSG
    break
  fi
  sleep 0.2
done
wait "$pid"
