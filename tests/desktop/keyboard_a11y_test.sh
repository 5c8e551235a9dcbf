#!/usr/bin/env bash
# The main window by keyboard alone and through a screen reader's eyes, on a
# real X server with the AT-SPI bus, in one of two network namespaces: the
# AT-SPI tree of the main window and the chat list names every control with
# its role; keys alone (xdotool, no pointer) open each view, compose a
# message and send it to the program in the other namespace, where it
# arrives. Needs root; skipped without it.
# Usage: keyboard_a11y_test.sh path/to/zaravu path/to/atspi_tree.py
# shellcheck disable=SC2317  # the helpers are called through check and wait_for
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --side-a ]; then
  # Inside namespace a, on a private session bus: X, AT-SPI, the program.
  shift
  zaravu=$1 tree=$2 work=$3 b_ip=$4
  failures=0
  fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
  pass() { echo "ok: $*"; }
  check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
  wait_for() { for _ in $(seq 1 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
  pids=()
  end_side_a() { local p; for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
  trap end_side_a EXIT
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  export QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
  # The AT-SPI bus's socket goes under the runtime folder (else under
  # ~/.cache, by display number): a folder of this run's own, so that a run
  # beside it, whose X server has the same number in its own namespace,
  # cannot take or remove it.
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  reader() { /usr/bin/python3 "$tree" "$@"; }
  (cd "$work/a" && exec "$zaravu") >"$work/a.log" 2>&1 &
  pids+=($!)
  on_bus() { reader showing Ocultar; }
  check "the program is on the AT-SPI bus" wait_for on_bus
  shown() { reader "$@" >>"$work/tree.txt" 2>&1; }
  for view in "Bandeja de entrada" DizeZuzu; do
    echo "== compose view, then $view" >>"$work/tree.txt"
    check "every control is named with its role" shown check
    reader press "$view"
  done
  check "the chat view and its user list are named with their roles" shown check
  check "the user list is in the tree" grep -q 'list item.*Bea Bravo' "$work/tree.txt"
  reader press "Bandeja de salida"
  check "the listing's columns read by their meaning" \
    test "$(reader columns | tr '\n' ,)" = "Hora,Equipo,Asunto,Archivo,Entrega,"

  # Keys alone from here on: the window has the keyboard, no pointer moves.
  win=$(xdotool search --onlyvisible --name '^Boxes$' | head -1)
  xdotool windowfocus --sync "$win"
  keys() { xdotool key --delay 60 "$@"; }
  keys ctrl+1
  check "Ctrl+1 opens the inbox" wait_for reader showing Mensajes
  keys ctrl+3
  check "Ctrl+3 opens the chat" wait_for reader showing "Conversación"
  keys ctrl+n
  check "Ctrl+N opens the compose view" wait_for reader showing Asunto
  # The recipient has the keys: the first name of the book, then the
  # subject, the body, and the button, pressed with Space.
  keys Down Tab
  xdotool type --delay 40 "Por teclado"
  keys Tab
  xdotool type --delay 40 "Sin raton"
  keys Tab space
  arrived() { grep -qs "Por teclado" "$work"/b/inbox/*.txt; }
  check "the message composed by keys arrives in the other namespace" wait_for arrived
  cat "$work/tree.txt"
  exit $((failures > 0))
fi

# shellcheck source=tests/e2e/netns.sh
. "$here/../e2e/netns.sh"
[ -x /usr/libexec/at-spi-bus-launcher ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  { echo "SKIPPED: AT-SPI or python3-pyatspi is missing"; exit 77; }
for tool in Xvfb xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
e2e_begin keyboard zk$$ "$(( ($$ % 200) + 20 ))" "$2" "$1"
tree=$(readlink -f "$2")
e2e_fresh_folders "$b_ip Bea Bravo" -- "$a_ip Ana Alba"
e2e_start_program b
listening_b() { listening_in b 6711; }
wait_for listening_b || { echo "FAIL: the receiver does not listen"; exit 1; }
ip netns exec "${prefix}a" dbus-run-session -- bash "$0" --side-a "$zaravu" "$tree" "$work" "$b_ip"
code=$?
e2e_stop_program
[ $code -eq 0 ] && [ $failures -eq 0 ] || { tail -n 20 "$work"/*.log; exit 1; }
echo "keyboard and accessibility test passed"
