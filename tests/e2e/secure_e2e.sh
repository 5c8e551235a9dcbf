#!/usr/bin/env bash
# The private channel across a real network: two namespaces joined by a veth
# pair, the program as shipped in each, both working folders with clave/.
#  1. a mail and a chat line from a to b go over 6713: a capture on the link
#     holds no byte of the subject, the body or the line, and the stored
#     file is byte for byte what the plain wire would store;
#     a mail of 30,000 short lines arrives whole over 6713 and b lives on;
#  2. a man in the middle (a TLS relay with a key of its own, in a third
#     namespace on the route between the two, where a's traffic to b's 6713
#     is redirected to it): refused, nothing delivered, the reason shown;
#  3. with 6713 dropped by nftables on b, a (which has b pinned) keeps the
#     next mail with the reason "canal cifrado no disponible" and sends
#     nothing in clear;
#     then, as if b had lost the channel, --forget on a running a lets both
#     waiting mails go unpinned, on the plain wire;
#  4. a recipient without clave/ gets the mail over the plain wire, byte for
#     byte as always.
# Needs root; skipped without it.
# Usage: secure_e2e.sh path/to/zaravu path/to/secure_mitm
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"
e2e_begin secure zs$$ "$(( ($$ % 200) + 20 ))" "$1" "$1"
mitm=$(readlink -f "$2")
if ! command -v tcpdump >/dev/null || ! command -v nft >/dev/null; then
  echo "SKIPPED: needs tcpdump and nft"; exit 77
fi
subject='Asunto-reservado-7Q'
# The body as --body-file takes it (UTF-8) and as it is stored (Windows-1252).
body_utf8='Cuerpo-reservado-9Z con tilde: ca\xc3\xb1on'
body_stored='Cuerpo-reservado-9Z con tilde: ca\xf1on'
chat_line='Linea-de-charla-reservada-4K'

fresh() {
  e2e_fresh_folders "$b_ip Bea Bravo" -- "$a_ip Ana Alba"
  mkdir -m 700 "$work/a/clave"
  [ "${1:-}" = "b-without-clave" ] || mkdir -m 700 "$work/b/clave"
  printf '%b\n' "$body_utf8" > "$work/body.txt"
}

# The program in SIDE's folder; its pid in pid_SIDE. Its threads get a stack
# of 1 MiB, not the usual 8: a listener whose stack grew with the pairs it
# served would fall over within the long mail below, as it does at 8 MiB
# with a longer one.
start() {
  local side=$1
  (cd "$work/$side" && ulimit -s 1024 && exec ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen \
    ${start_env:+"$start_env"} "$zaravu") \
    > "$work/zaravu-$side.log" 2>&1 &
  eval "pid_$side=\$!"; pids+=("$!")
}
stop() {
  local side=$1 pid
  eval "pid=\$pid_$side"
  kill -TERM "$pid"; wait "$pid" 2>/dev/null
}
alive() { local pid; eval "pid=\$pid_$1"; kill -0 "$pid" 2>/dev/null; }
cli() { local side=$1; shift; (cd "$work/$side" && in_ns "$side" "$zaravu" "$@"); }
inbox_count() { find "$work/$1/inbox" -maxdepth 1 -name '*.txt' | wc -l; }
has_mail() { [ "$(inbox_count "$1")" -eq "$2" ]; }
status_says() { cli a --status 2>&1 | grep -q "$1"; }
expected() {
  printf '%s\r\n%s\r\n%b\r\n' "$a_ip" "$subject" "$body_stored"
}

# 1. Encrypted, and nothing to read on the link.
fresh
# b first, so that a's first presence round finds it up.
start b
wait_for listening_in b 6713
start a
if wait_for listening_in b 6713 && wait_for listening_in a 6713; then
  pass "both programs listen on 6713 beside 6711 and 6712"
else
  fail "no listener on 6713"; cat "$work"/zaravu-*.log
fi
ip netns exec "${prefix}a" tcpdump -Z root --immediate-mode -i "${prefix}va" -U -w "$work/link.pcap" > "$work/tcpdump.log" 2>&1 &
pid_dump=$!; pids+=("$pid_dump")
wait_for grep -q "listening on" "$work/tcpdump.log"
cli a --send --to "Bea Bravo" --subject "$subject" --body-file "$work/body.txt" > "$work/send.log" 2>&1 \
  || { fail "--send"; cat "$work/send.log"; }
if wait_for has_mail b 1; then
  file=$(find "$work/b/inbox" -maxdepth 1 -name '*.txt')
  if cmp -s "$file" <(expected); then pass "stored byte for byte"; else fail "stored bytes differ"; od -c "$file" | head; fi
  grep -q "^$(basename "$file")	SHA256:" "$work/b/clave/recibidos.txt" \
    && pass "recorded as arrived encrypted" || fail "not in clave/recibidos.txt"
else
  fail "the mail did not arrive"; ls -la "$work/b/inbox"; cli a --status
fi
grep -q "^$b_ip SHA256:" "$work/a/clave/conocidos.txt" && pass "a pinned b's key" || fail "a did not pin b"
if wait_for status_says "conectado.*cifrado"; then pass "a's --status says b has the private channel"
else fail "presence does not say cifrado"; cli a --status; fi
grep -q "^$a_ip SHA256:" "$work/b/clave/conocidos.txt" && pass "b pinned a's key" || fail "b did not pin a"
cli a --chat --to "Bea Bravo" "$chat_line" > "$work/chat.log" 2>&1 \
  && pass "the chat line went" || { fail "--chat"; cat "$work/chat.log"; }
data_to() { tcpdump -r "$work/link.pcap" -nn "tcp dst port $1 and tcp[tcpflags] & tcp-push != 0" 2>/dev/null | wc -l; }
# Both exchanges' packets, the chat line's last, are in the file.
chat_in_capture() { [ "$(tcpdump -r "$work/link.pcap" -nn 'tcp dst port 6713 and tcp[tcpflags] & tcp-fin != 0' 2>/dev/null | wc -l)" -ge 2 ]; }
wait_for chat_in_capture
kill -INT "$pid_dump"; wait "$pid_dump" 2>/dev/null
packets=$(data_to 6713)
[ "$packets" -gt 0 ] && pass "the capture holds $packets data packets to 6713" || fail "nothing went to 6713"
for marker in "$subject" "Cuerpo-reservado-9Z" "$chat_line"; do
  if grep -aq -- "$marker" "$work/link.pcap"; then fail "the capture holds \"$marker\""
  else pass "the capture holds no byte of \"$marker\""; fi
done
plain=$(( $(data_to 6711) + $(data_to 6712) ))
[ "$plain" -eq 0 ] && pass "no bytes on the plain ports" || fail "$plain data packets on the plain ports"

# A long mail of short lines: thousands of pairs on one connection, many
# of them in each read of b's listener.
long_subject='Asunto-largo-3W'
seq 1 30000 | sed 's/^/linea /' > "$work/long.txt"
long_expected() {
  printf '%s\r\n%s\r\n' "$a_ip" "$long_subject"
  sed 's/$/\r/' "$work/long.txt"
}
cli a --send --to "Bea Bravo" --subject "$long_subject" --body-file "$work/long.txt" > "$work/send.log" 2>&1 \
  || { fail "--send of the long mail"; cat "$work/send.log"; }
if wait_for has_mail b 2; then
  long_file=$(grep -l -- "$long_subject" "$work/b/inbox"/*.txt)
  if cmp -s "$long_file" <(long_expected); then pass "30,000 lines stored byte for byte"
  else fail "the long mail's bytes differ"; cmp "$long_file" <(long_expected); fi
  grep -q "^$(basename "$long_file")	SHA256:" "$work/b/clave/recibidos.txt" \
    && pass "the long mail came encrypted" || fail "the long mail did not come over 6713"
else
  fail "the long mail did not arrive"; ls -la "$work/b/inbox"; cli a --status; tail "$work/zaravu-b.log"
fi
alive b && listening_in b 6713 && pass "b lives on after the long mail" \
  || fail "b is gone after the long mail"

# 2. A man in the middle: a third host on the route between a and b, where
# a's connections to b's 6713 go to a relay with its own key, which passes
# everything on to b.
netns_middle_up "$prefix" "$net"
if ip -n "${prefix}a" route get "$b_ip" | grep -q "via 10.202.$net.2 "; then
  pass "a's route to b goes through the third namespace"
else
  fail "a's route to b does not go through the middle"; ip -n "${prefix}a" route get "$b_ip"
fi
# Its own pid (exec), so that ending it ends the relay and frees the namespace.
(exec ip netns exec "${prefix}m" "$mitm" 16713 "$b_ip" 6713) > "$work/mitm.log" 2>&1 &
pid_mitm=$!; pids+=("$pid_mitm")
wait_for grep -q ready "$work/mitm.log"
ip netns exec "${prefix}m" nft -f - <<NFT
table ip zaravu_mitm {
  chain prerouting {
    type nat hook prerouting priority -100;
    iifname "${prefix}ma" ip daddr $b_ip tcp dport 6713 counter redirect to :16713;
  }
}
NFT
cli a --send --to "Bea Bravo" --subject "$subject" --body-file "$work/body.txt" > "$work/send.log" 2>&1
if wait_for status_says "la clave de Bea Bravo cambi"; then
  pass "the man in the middle is refused: la clave de Bea Bravo cambió"
else
  fail "no changed key shown"; cli a --status; cat "$work/mitm.log"
fi
grep -q "^taken" "$work/mitm.log" && pass "the relay on the route took a's connection" \
  || { fail "the relay took no connection"; ip netns exec "${prefix}m" nft list ruleset; }
relay_key=$(awk '/^ready /{print $2}' "$work/mitm.log")
grep -qx "$b_ip $relay_key"$'\r' "$work/a/clave/cambios.txt" && pass "the key a saw, the relay's own, waits to be accepted" \
  || { fail "the relay's key ($relay_key) is not noted"; cat "$work/a/clave/cambios.txt"; }
[ "$(inbox_count b)" -eq 2 ] && pass "nothing reached b through the relay" || fail "b got mail through the relay"
kill "$pid_mitm"; wait "$pid_mitm" 2>/dev/null
# With the middle host gone, so are the routes through it.
netns_middle_down "$prefix"

# 3. 6713 dropped on b: a keeps the mail, nothing goes in clear.
ip netns exec "${prefix}b" nft -f - <<'NFT'
table inet zaravu_test {
  chain input { type filter hook input priority 0; tcp dport 6713 drop; }
}
NFT
cli a --send --to "Bea Bravo" --subject "$subject" --body-file "$work/body.txt" > "$work/send.log" 2>&1
if wait_for status_says "canal cifrado no disponible"; then
  pass "the mail stays in a's outbox: canal cifrado no disponible"
else
  fail "no reason shown"; cli a --status
fi
[ "$(inbox_count b)" -eq 2 ] && pass "nothing more reached b" || fail "b got the mail in clear"

# 3b. As if b had been reinstalled without the channel: --forget on a, while
# it runs, frees both waiting mails; the next pass tries b unpinned, 6713
# first (silent here), then the plain wire.
stop a
start_env=ZARAVU_TEST_RETRY_INTERVAL_MS=1000 start a
wait_for listening_in a 6713
cli a --forget "$b_ip" > "$work/forget.log" 2>&1 && grep -q "Olvidada la clave de $b_ip" "$work/forget.log" \
  && pass "--forget removed the pin of b" || { fail "--forget"; cat "$work/forget.log"; }
if wait_for has_mail b 4; then
  pass "the waiting mails went unpinned on the plain wire"
else
  fail "the waiting mails did not go after --forget"; cli a --status
fi
grep -q "^$b_ip " "$work/a/clave/conocidos.txt" && fail "b was pinned again" || pass "b stays unpinned"
stop a; stop b

# 4. A recipient without clave/: the plain wire, as always.
fresh b-without-clave
start a; start b
wait_for listening_in b 6711 && wait_for listening_in a 6713
ip netns exec "${prefix}a" tcpdump -Z root --immediate-mode -i "${prefix}va" -U -w "$work/link.pcap" \
  > "$work/tcpdump.log" 2>&1 &
pid_dump=$!; pids+=("$pid_dump")
wait_for grep -q "listening on" "$work/tcpdump.log"
cli a --send --to "Bea Bravo" --subject "$subject" --body-file "$work/body.txt" > "$work/send.log" 2>&1
if wait_for has_mail b 1; then
  file=$(find "$work/b/inbox" -maxdepth 1 -name '*.txt')
  cmp -s "$file" <(expected) && pass "plain recipient: stored byte for byte" || fail "plain recipient: bytes differ"
  # The same search that found nothing above finds the subject on the plain wire.
  subject_in_capture() { grep -aq -- "$subject" "$work/link.pcap"; }
  wait_for subject_in_capture && pass "on the plain wire the capture shows the subject" \
    || fail "the capture's search finds nothing even in clear"
else
  fail "the plain recipient got nothing"; cat "$work"/zaravu-*.log
fi
kill -INT "$pid_dump"; wait "$pid_dump" 2>/dev/null
[ ! -e "$work/b/clave" ] && pass "the recipient without clave/ made none" || fail "clave/ appeared"
stop a; stop b
e2e_finish
