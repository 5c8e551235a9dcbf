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
  zaravu=$1 tree=$2 work=$3 b_ip=$4 prefix=$5 outer_runtime=$6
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
  check "the user list's items are check boxes" grep -q 'check box.*Bea Bravo' "$work/tree.txt"
  reader press "Bandeja de salida"
  check "the listing's columns read by their meaning" \
    test "$(reader columns | tr '\n' ,)" = "Hora,Equipo,Asunto,Archivo,Entrega,"

  # Keys alone from here on: the window has the keyboard, no pointer moves.
  win=$(xdotool search --onlyvisible --name '^Boxes$' | head -1)
  xdotool windowfocus --sync "$win"
  keys() { xdotool key --delay 60 "$@"; }
  keys ctrl+1
  check "Ctrl+1 opens the inbox" wait_for reader showing Mensajes
  # The first message is unread (estado/ says so): its row reads its time,
  # sender and subject, and says it is not read.
  unread_row() { reader cells | grep -q "^13.08, Bea Bravo, Informe"$'\t'"no leído"; }
  check "an unread row reads its time, sender and subject and says so" wait_for unread_row
  check "the rows read in the order the messages arrived" \
    test "$(reader cells | cut -f1 | cut -d, -f1 | uniq | tr '\n' ' ')" = "13.08 14.00 09.00 "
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

  # Reading: Enter on the inbox's row gives the keys to the message's text.
  # to_listing: the inbox by Ctrl+1, then Tab until its listing has the keys.
  to_listing() {
    keys ctrl+1
    wait_for reader showing Mensajes
    for _ in $(seq 1 12); do
      [ "$(reader focused | cut -f1)" = table ] && break
      keys Tab
    done
  }
  to_listing
  keys Return
  reading() { reader focused | grep -q "^text"$'\t'"Mensaje"$'\t'"primera / segunda"; }
  check "Enter on a row gives the message's text the focus" wait_for reading
  check "the date reads whole" reader showing "Fecha:  04/01/2027 13.08"
  read_row() { keys ctrl+1; reader cells | grep -q "^13.08, Bea Bravo, Informe"$'\t'"$"; }
  check "once read, its row no longer says it is unread" wait_for read_row
  # The next message carries an attachment: its row and its buttons read.
  to_listing
  keys Down Return
  with_attachment() { reader focused | grep -q "^text"$'\t'"Mensaje"$'\t'"con un plano"; }
  check "the message with an attachment opens with its text focused" wait_for with_attachment
  echo "== the reading view with an attachment" >>"$work/tree.txt"
  reader check >"$work/attached.txt" 2>&1
  cat "$work/attached.txt" >>"$work/tree.txt"
  check "every control of the reading view is named with its role" reader check
  check "the attachment's row reads its name and size" \
    grep -q $'\tplano.txt (5 bytes)\t' "$work/attached.txt"
  for button in Guardar Abrir; do
    check "\"$button\" is a push button named for the row" \
      grep -q "push button"$'\t'"$button el adjunto plano.txt (5 bytes)" "$work/attached.txt"
  done
  # listen EVENT FILE: the events in FILE from now on, for 30 s.
  listen() {
    reader listen "$1" 30 >"$2" 2>&1 &
    pids+=($!)
    wait_for grep -q listening "$2"
  }
  listen object:state-changed:checked "$work/checked.txt"
  keys ctrl+3
  wait_for reader showing "Conversación"
  keys F6 space
  ticked() { grep -q $'state-changed:checked\tBea Bravo\t1' "$work/checked.txt"; }
  check "ticking a user raises state-changed:checked" wait_for ticked
  item_states() { reader states "Bea Bravo" | tr '\n' ' '; }
  check "the user's item reads as checked ($(item_states))" grep -qw checked <<<"$(item_states)"
  keys F6
  listen object:text-changed:insert "$work/inserted.txt"
  # From b's program, as a user there would: its command line finds it by
  # the runtime folder it was started with.
  b_env=(env -u XDG_RUNTIME_DIR)
  [ -n "$outer_runtime" ] && b_env=(env XDG_RUNTIME_DIR="$outer_runtime")
  (cd "$work/b" && ip netns exec "$prefix"b "${b_env[@]}" "$zaravu" --chat --to "Ana Alba" \
    "Hola por la red") >>"$work/chat-client.log" 2>&1
  inserted() { grep -q $'text-changed:insert\tConversación\t.*Hola por la red' "$work/inserted.txt"; }
  check "a chat line that arrives is inserted in the chat pane" wait_for inserted
  keys F1
  check "F1 opens the about box, its button in Spanish" wait_for reader showing Aceptar
  keys Return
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
# Messages waiting in a's inbox, to be read by keys: one of lines, then one
# with an attachment (written by the command line while no instance runs on
# the folder, then moved in).
printf '%s\r\nInforme\r\nprimera\r\nsegunda\r\n' "$b_ip" >"$work/a/inbox/2027-01-04 @ 13.08'457.txt"
printf 'plano' >"$work/plano.txt"
(cd "$work/a" && echo "con un plano" | QT_QPA_PLATFORM=offscreen "$zaravu" --send --to "Bea Bravo" \
  --subject "Plano" --attach "$work/plano.txt") >/dev/null 2>&1
mv "$work"/a/outbox/*.txt "$work/a/inbox/2027-01-04 @ 14.00'000.txt" ||
  { echo "FAIL: no message with an attachment was written"; exit 1; }
# One more, stored last though its name says 09.00: the listing goes by arrival.
printf '%s\r\nTarde\r\nllegada la \xfaltima\r\n' "$b_ip" >"$work/a/inbox/2027-01-04 @ 09.00'000.txt"
# The first of them not read yet, as the receiver marks what it stores.
mkdir "$work/a/estado"
printf "# Zaravu: mensajes de inbox/ sin leer\r\n2027-01-04 @ 13.08'457.txt\r\n" >"$work/a/estado/noleidos.txt"
ip netns exec "${prefix}a" dbus-run-session -- bash "$0" --side-a "$zaravu" "$tree" "$work" "$b_ip" "$prefix" \
  "${XDG_RUNTIME_DIR:-}"
code=$?
e2e_stop_program
[ $code -eq 0 ] && [ $failures -eq 0 ] || { tail -n 20 "$work"/*.log; exit 1; }
echo "keyboard and accessibility test passed"
