#!/usr/bin/env bash
# Mail across a real network: two network namespaces joined by a veth pair,
# each with its own address, working folder and users.cfg naming the other.
#  1. a main window in each sends to the other and reads what came in;
#  2. the program as shipped, started in one, receives from the other;
#  3. a recipient that is down: the file stays, and once the recipient is up
#     the next retry pass delivers it;
#  4. files that never go out fail every pass and the window stays usable.
# Stored files are compared byte for byte. Needs root; skipped without it.
# Usage: mail_e2e.sh path/to/mail_e2e_peer path/to/zaravu
set -u
peer_bin=$(readlink -f "$1")
zaravu=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"

if ! netns_available; then
  echo "SKIPPED: the mail end-to-end test needs root and network namespaces (ip netns)"
  exit 77
fi

prefix=zm$$
net=$(( ($$ % 200) + 20 ))
a_ip=10.201.$net.1
b_ip=10.201.$net.2
absent_ip=10.201.$net.3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  netns_down "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
netns_up "$prefix" "$net"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
in_ns() { local side=$1; shift; ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen "$@"; }

# Fresh working folders: inbox, outbox, a users.cfg naming the other side.
fresh() {
  rm -rf "$work/a" "$work/b"
  mkdir -p "$work/a/inbox" "$work/a/outbox" "$work/b/inbox" "$work/b/outbox"
  printf '%s Bea Bravo\r\n' "$b_ip" > "$work/a/users.cfg"
  printf '%s Ana Alba\r\n' "$a_ip" > "$work/b/users.cfg"
}

# What the receiver stores from SIDE, whose address is IP: line 0 the
# connection's peer, every line ended by CR LF, Windows-1252 bytes.
expected() {
  printf '%s\r\nSaludo desde %s\r\nPrimera l\xednea de %s\r\n\r\n\xdaltima: 5 \x80\r\n' "$2" "$1" "$1"
}

only_message() { ls "$1"/*.txt 2>/dev/null | head -2; }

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

wait_for() { for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done; return 1; }
listening_in() { ip netns exec "${prefix}$1" ss -ltnH 2>/dev/null | grep -q "0.0.0.0:$2 "; }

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
(cd "$work/b" && exec ip netns exec "${prefix}b" env QT_QPA_PLATFORM=offscreen "$zaravu") \
  > "$work/zaravu.log" 2>&1 & pz=$!; pids+=("$pz")
if wait_for listening_in b 6711 && wait_for listening_in b 6712; then
  pass "the program listens on all addresses, ports 6711 and 6712"
else
  fail "the program does not listen"; cat "$work/zaravu.log"
fi
if in_ns a "$peer_bin" send "$work/a" > "$work/a.log" 2>&1; then pass "a delivered to the program"
else fail "sending to the program"; cat "$work/a.log"; fi
same_bytes "$work/b/inbox" a "$a_ip" "the program's inbox"
kill -TERM "$pz"; wait "$pz"; cz=$?
[ $cz -eq 0 ] && pass "the program ended with exit code 0" || fail "the program's exit code $cz"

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

echo "$failures failure(s)"
[ $failures -eq 0 ]
