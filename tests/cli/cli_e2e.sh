#!/usr/bin/env bash
# zaravu --send across a real network: the program as shipped runs in one
# network namespace, a receiver in the other; a script hands the message to
# the running program, which saves and sends it as a click on "Enviar"
# would, and the receiver stores it byte for byte; then, with nothing
# running, the message waits in the outbox and goes with the next start.
# Needs root; skipped without it.
# Usage: cli_e2e.sh path/to/mail_e2e_peer path/to/zaravu
# pass and fail always succeed, so A && pass || fail is an if-then-else here.
# shellcheck disable=SC2015
set -u
here=$(cd "$(dirname "$0")/../e2e" && pwd)
# shellcheck source-path=SCRIPTDIR/../e2e source=netns.sh
. "$here/netns.sh"
e2e_begin "command line" zc$$ "$(( ($$ % 200) + 20 ))" "$1" "$2"
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

e2e_fresh_folders "$b_ip Bea Bravo" -- "$a_ip Ana Alba"
printf 'Primera l\xc3\xadnea de a\n\n\xc3\x9altima: 5 \xe2\x82\xac\n' > "$work/body.txt"
# What b stores: line 0 the sender's address, every line ended by CR LF.
expected() { printf '%s\r\nSaludo desde a\r\nPrimera l\xednea de a\r\n\r\n\xdaltima: 5 \x80\r\n' "$a_ip"; }

in_ns b "$peer_bin" serve "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait_for test -e "$work/b/ready" || fail "the receiver did not start"
e2e_start_program a
socket_up() { ls "$XDG_RUNTIME_DIR"/zaravu-* >/dev/null 2>&1; }
wait_for listening_in a 6711 && wait_for socket_up || { fail "the program does not listen"; cat "$work/zaravu.log"; }

out=$(in_ns a "$zaravu" --dir "$work/a" --send --to 'Bea Bravo' --subject 'Saludo desde a' < "$work/body.txt"); code=$?
[ $code -eq 0 ] && grep -q 'Entregado al Zaravu en marcha' <<<"$out" \
  && pass "--send handed the message to the running program" || fail "--send: $code $out"
arrived() { [ -n "$(ls "$work/b/inbox"/*.txt 2>/dev/null)" ]; }
if wait_for arrived; then
  files=("$work/b/inbox"/*.txt)
  [ ${#files[@]} -eq 1 ] && cmp -s "${files[0]}" <(expected) \
    && pass "b stored it byte for byte" || { fail "b's inbox: ${files[*]}"; od -c "${files[0]}" | head; }
else
  fail "nothing arrived at b"
fi
outbox_empty() { [ -z "$(ls "$work/a/outbox"/*.txt 2>/dev/null)" ]; }
wait_for outbox_empty && pass "the delivered file left a's outbox" || fail "a's outbox still holds $(ls "$work/a/outbox")"
e2e_stop_program

# 2. Nothing running: the message waits in a's outbox and goes with the next
# start, in its first retry pass (made short here by the test-only interval).
rm -f "$work/b/inbox"/*.txt
out=$(in_ns a "$zaravu" --dir "$work/a" --send --to 'Bea Bravo' --subject 'Saludo desde a' < "$work/body.txt"); code=$?
waiting=("$work/a/outbox"/*.txt)
[ $code -eq 0 ] && [ -f "${waiting[0]}" ] && grep -q 'saldrá cuando Zaravu arranque' <<<"$out" \
  && pass "--send with nothing running left the message in a's outbox" || fail "--send alone: $code $out"
arrived && fail "b received before a started" || pass "nothing went out before the start"
ZARAVU_TEST_RETRY_INTERVAL_MS=300 e2e_start_program a
if wait_for arrived; then
  files=("$work/b/inbox"/*.txt)
  [ ${#files[@]} -eq 1 ] && cmp -s "${files[0]}" <(expected) \
    && pass "the next start delivered it byte for byte" || { fail "b's inbox after the start: ${files[*]}"; od -c "${files[0]}" | head; }
else
  fail "nothing arrived at b after a started"
fi
wait_for outbox_empty && pass "the delivered file left a's outbox" || fail "a's outbox still holds $(ls "$work/a/outbox")"
e2e_stop_program
touch "$work/b/stop"; wait "$pb"
e2e_finish
