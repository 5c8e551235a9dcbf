#!/usr/bin/env bash
# shellcheck disable=SC2015  # pass always succeeds: "A && pass || fail" reads as an if
# Connections held on both fixed ports from 250 loopback addresses, each at
# the program's per-peer limit and each making its connection again as soon
# as the server closes it, while an honest peer sends 20 mails and 20 chat
# lines to the real program. At least 19 of each get through; every mail
# is either stored whole or still in the sender's outbox. Runs in a private
# user, network and mount namespace where the program holds the ports.
# Usage: holders_faults.sh FAULT_PEER CONN_HOLDER ZARAVU
set -u
if [ -z "${FAULTS_INSIDE:-}" ]; then
  if ! unshare -rmn true 2>/dev/null; then
    echo "SKIPPED: no private user, network and mount namespaces here"; exit 77
  fi
  FAULTS_INSIDE=1 exec unshare -rmn bash "$0" "$@"
fi
peer=$(readlink -f "$1"); holder=$(readlink -f "$2"); zaravu=$(readlink -f "$3")
ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() { local p; touch "$work/stop"; for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
listening() { ss -ltnH 2>/dev/null | grep -q "0.0.0.0:$1 "; }
wait_for() { for _ in $(seq 1 600); do "$@" && return 0; sleep 0.05; done; return 1; }
held() { [ "$(ss -tnH state established "( sport = :$1 )" 2>/dev/null | wc -l)" -ge "$2" ]; }

mkdir -p "$work/r/inbox" "$work/r/outbox" "$work/s/inbox" "$work/s/outbox" "$work/sent"
: > "$work/r/users.cfg"; : > "$work/s/users.cfg"
for i in $(seq -w 1 20); do
  printf '127.0.0.1\r\nCorreo %s\r\nprimera l\xednea\r\nsegunda del %s\r\n' "$i" "$i" > "$work/s/outbox/m$i.txt"
done
cp "$work/s/outbox/"*.txt "$work/sent/"

(cd "$work/r" && QT_QPA_PLATFORM=offscreen exec "$zaravu") > "$work/zaravu.log" 2>&1 & pids+=($!)
wait_for listening 6711 && wait_for listening 6712 || { fail "the receiver does not listen"; cat "$work/zaravu.log"; exit 1; }

# 250 addresses of 8 connections on each port: 2,000 tries for 1,024 places.
for port in 6711 6712; do
  "$holder" hold $port 250 8 "$work/ready$port" "$work/stop" 2>> "$work/holder.log" & pids+=($!)
done
wait_for test -e "$work/ready6711" && wait_for test -e "$work/ready6712"
# Both servers full: every place is held.
if wait_for held 6711 1024 && wait_for held 6712 1024; then
  pass "the holders fill all 1,024 connections of both ports"
else
  fail "the holders hold $(ss -tnH state established '( sport = :6711 )' | wc -l) and $(ss -tnH state established '( sport = :6712 )' | wc -l)"
fi

out=$("$peer" deliver "$work/s" 2>> "$work/peer.log")
kept=$(sed -n 's/^kept //p' <<<"$out")
answered=$("$holder" chat 20 2>> "$work/peer.log" | sed -n 's/^answered //p')
touch "$work/stop"

[ -n "$kept" ] && [ "$kept" -le 1 ] && pass "mail: $((20 - ${kept:-20})) of 20 through" || fail "mail: kept '$kept' of 20"
[ -n "$answered" ] && [ "$answered" -ge 19 ] && pass "chat: $answered of 20 lines answered OK" || fail "chat: '$answered' of 20"
# Nothing lost: each mail is stored whole, or the sender still has it.
lost=0
for f in "$work/sent/"*.txt; do
  name=$(basename "$f")
  if [ -e "$work/s/outbox/$name" ]; then continue; fi
  cmp -s "$f" "$work/r/inbox/$name" || { lost=$((lost + 1)); echo "not stored whole: $name"; }
done
[ $lost -eq 0 ] && pass "every mail is stored whole or kept by its sender" || fail "$lost mail(s) lost"
[ $failures -eq 0 ] || { echo "--- peer log"; tail -20 "$work/peer.log"; echo "--- holder log"; tail -5 "$work/holder.log"; }
echo "$failures failure(s)"
[ $failures -eq 0 ]
