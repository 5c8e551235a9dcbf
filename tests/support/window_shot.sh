#!/usr/bin/env bash
# Takes a screenshot of a screenshot program's window (tests/app/*_shot,
# tests/chat/chat_shot): the program runs in a private network namespace
# with only loopback up, under an Xvfb of its own, and the screen is taken
# a second (or --delay) after the program prints "ready" (time for the window and a tip
# to be drawn); then what the program printed is shown. A program that never
# says "ready" gets no picture, and the script fails.
# Usage: tests/support/window_shot.sh [--screen WxH] [--delay S] PROGRAM OUT.png [MODE]
#   e.g. tests/support/window_shot.sh build/tests/app/outbox_shot docs/outbox-delivery.png --tip
# The screen is 540x470 unless given; --delay takes the screen S seconds
# after "ready" instead of one (a state that lasts less, such as a read
# under way); MODE, when given, is the program's argument.
set -euo pipefail
screen=540x470
delay=1
while [ $# -gt 0 ]; do
  case $1 in
    --screen) screen=$2; shift 2 ;;
    --delay) delay=$2; shift 2 ;;
    *) break ;;
  esac
done
program=$(realpath "${1:?usage: $0 [--screen WxH] PROGRAM OUT.png [MODE]}")
out=$(realpath -m "${2:?usage: $0 [--screen WxH] PROGRAM OUT.png [MODE]}")
mode=${3:-}
# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare -rn bash -c '
  set -euo pipefail
  program=$1 out=$2 screen=$3 mode=$4 delay=$5
  ip link set lo up
  work=$(mktemp -d)
  # The server picks a free display and tells it once it accepts clients.
  Xvfb -displayfd 5 -screen 0 "${screen}x24" -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  trap "kill \$xvfb 2>/dev/null; rm -rf \"\$work\"" EXIT
  for _ in $(seq 50); do grep -q "^[0-9]" "$work/display" && break; sleep 0.1; done
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  "$program" ${mode:+"$mode"} >"$work/log" 2>/dev/null &
  app=$!
  for _ in $(seq 400); do
    grep -q ready "$work/log" && break
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q ready "$work/log"; then
    echo "window_shot: $program never said ready; no picture taken" >&2
    cat "$work/log"
    kill $app 2>/dev/null || true
    exit 1
  fi
  sleep "$delay"
  import -window root "$out"
  cat "$work/log"
  kill $app
' bash "$program" "$out" "$screen" "$mode" "$delay"
