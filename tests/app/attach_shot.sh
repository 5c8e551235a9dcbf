#!/usr/bin/env bash
# Takes docs/attachments-*.png: the compose and reading views with attachments, in a
# private network namespace under its own Xvfb.
# Usage: tests/app/attach_shot.sh build/tests/app/attach_shot docs/attachments-compose.png compose
# (the modes: compose, reading, tip)
set -euo pipefail
harness=$(realpath "$1")
out=$(realpath -m "$2")
mode=${3:-compose}
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare -rn bash -c '
  ip link set lo up
  Xvfb :72 -screen 0 540x470x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  trap "kill \$xvfb 2>/dev/null" EXIT
  export DISPLAY=:72
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  log=$(mktemp)
  "$0" $2 >"$log" 2>/dev/null &
  app=$!
  for _ in $(seq 400); do grep -q ready "$log" && break; sleep 0.1; done
  sleep 1
  import -window root "$1"
  cat "$log"
  kill $app
' "$harness" "$out" "$mode"
