#!/usr/bin/env bash
# A screenshot of the chat view with the day's history restored, the note of
# a line that reached nobody and a line received, in a private network
# namespace under its own Xvfb.
# Usage: tests/chat/chat_shot.sh build/tests/chat/chat_shot out.png
set -euo pipefail
harness=$(realpath "$1")
out=$(realpath -m "$2")
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare -rn bash -c '
  ip link set lo up
  Xvfb :73 -screen 0 720x470x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  trap "kill \$xvfb 2>/dev/null" EXIT
  export DISPLAY=:73
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  log=$(mktemp)
  "$0" >"$log" 2>/dev/null &
  app=$!
  for _ in $(seq 400); do grep -q ready "$log" && break; sleep 0.1; done
  sleep 1
  import -window root "$1"
  kill $app
' "$harness" "$out"
