#!/usr/bin/env bash
# Takes a screenshot of the inbox narrowed by the find field, with the whole
# date of its first row in a tooltip, in a private network under its own Xvfb.
# Usage: tests/app/find_shot.sh build/tests/app/find_shot OUT.png
set -euo pipefail
harness=$(realpath "$1")
out=$(realpath -m "$2")
mode=${3:-}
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
