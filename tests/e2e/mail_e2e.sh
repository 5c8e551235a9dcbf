#!/usr/bin/env bash
# Mail across a real network: two network namespaces joined by a veth pair,
# each with its own address, working folder and users.cfg naming the other.
#  1. a main window in each sends to the other and reads what came in;
#  2. the program as shipped, started in one, receives from the other;
#  3. a recipient that is down: the file stays, and once the recipient is up
#     the next retry pass delivers it;
#  4. files that never go out fail every pass and the window stays usable;
#  5. a sender whose folder has enviados/ keeps the delivered message there.
# Stored files are compared byte for byte. Needs root; skipped without it.
# Usage: mail_e2e.sh path/to/mail_e2e_peer path/to/zaravu
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"
e2e_begin mail zm$$ "$(( ($$ % 200) + 20 ))" "$1" "$2"
absent_ip=10.201.$net.3

# Fresh working folders: inbox, outbox, a users.cfg naming the other side.
fresh() { e2e_fresh_folders "$b_ip Bea Bravo" -- "$a_ip Ana Alba"; }

# What the receiver stores from SIDE, whose address is IP: line 0 the
# connection's peer, every line ended by CR LF, Windows-1252 bytes.
expected() {
  printf '%s\r\nSaludo desde %s\r\nPrimera l\xednea de %s\r\n\r\n\xdaltima: 5 \x80\r\n' "$2" "$1" "$1"
}

only_message() { find "$1" -maxdepth 1 -name '*.txt' | head -2; }

same_bytes() {
  local folder=$1 side=$2 ip=$3 what=$4 files
  mapfile -t files < <(only_message "$folder")
  if [ "${#files[@]}" -ne 1 ]; then fail "$what: ${#files[@]} messages in $folder"; return; fi
  if ! [[ "$(basename "${files[0]}")" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ @\ [0-9]{2}\.[0-9]{2}\'[0-9]{2,3}\.txt$ ]]; then
    fail "$what: unexpected name $(basename "${files[0]}")"
  fi
  if cmp -s "${files[0]}" <(expected "$side" "$ip"); then pass "$what: stored byte for byte"
  else fail "$what: stored bytes differ"; od -c "${files[0]}" | head -8; fi
}

# 1. Both ways between two main windows.
fresh
in_ns a "$peer_bin" exchange "$work/a" "$work/b" > "$work/a.log" 2>&1 & pa=$!; pids+=("$pa")
in_ns b "$peer_bin" exchange "$work/b" "$work/a" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait "$pa"; ca=$?
wait "$pb"; cb=$?
[ $ca -eq 0 ] && pass "a sent to b and read b's message" || { fail "side a"; cat "$work/a.log"; }
[ $cb -eq 0 ] && pass "b sent to a and read a's message" || { fail "side b"; cat "$work/b.log"; }
same_bytes "$work/a/inbox" b "$b_ip" "a's inbox"
same_bytes "$work/b/inbox" a "$a_ip" "b's inbox"

# 2. The program as shipped receives.
fresh
e2e_start_program b
if wait_for listening_in b 6711 && wait_for listening_in b 6712; then
  pass "the program listens on all addresses, ports 6711 and 6712"
else
  fail "the program does not listen"; cat "$work/zaravu.log"
fi
if in_ns a "$peer_bin" send "$work/a" > "$work/a.log" 2>&1; then pass "a delivered to the program"
else fail "sending to the program"; cat "$work/a.log"; fi
same_bytes "$work/b/inbox" a "$a_ip" "the program's inbox"
e2e_stop_program

# 3. A recipient that is down, then up.
fresh
in_ns a "$peer_bin" send-later "$work/a" "$work/b" > "$work/a.log" 2>&1 & pa=$!; pids+=("$pa")
if wait_for test -e "$work/a/waiting"; then
  [ -z "$(ls "$work/b/inbox")" ] && pass "nothing arrived while b was down" || fail "b received while down"
  in_ns b "$peer_bin" serve "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
fi
wait "$pa"; ca=$?
[ $ca -eq 0 ] && pass "the file stayed while b was down and the retry delivered it" \
  || { fail "retry after b came up"; cat "$work/a.log"; }
touch "$work/b/stop"; wait "$pb"
same_bytes "$work/b/inbox" a "$a_ip" "b's inbox after the retry"

# 4. Files that never go out.
fresh
if in_ns a "$peer_bin" unreachable "$work/a" "$absent_ip" > "$work/a.log" 2>&1; then
  pass "undeliverable files fail every pass, stay, and the window answers meanwhile"
else
  fail "undeliverable files"; cat "$work/a.log"
fi

# 5. A sender whose folder has enviados/ keeps the delivered message there,
#    as it was sent (line 0 the recipient), and its outbox is empty.
fresh
mkdir "$work/a/enviados"
e2e_start_program b
wait_for listening_in b 6711 || fail "the program does not listen for the kept message"
if in_ns a "$peer_bin" send "$work/a" > "$work/a.log" 2>&1; then pass "a delivered with enviados/"
else fail "sending with enviados/"; cat "$work/a.log"; fi
mapfile -t kept < <(only_message "$work/a/enviados")
if [ "${#kept[@]}" -eq 1 ] && [ "$(head -n1 "${kept[0]}" | tr -d '\r')" = "$b_ip" ]; then
  pass "a keeps the delivered message in enviados/, addressed to b"
else
  fail "a's enviados/ holds ${#kept[@]} messages"
fi
[ -z "$(only_message "$work/a/outbox")" ] && pass "a's outbox is empty" || fail "a's outbox kept the message"
same_bytes "$work/b/inbox" a "$a_ip" "b's inbox, the sender keeping enviados/"
e2e_stop_program

e2e_finish
