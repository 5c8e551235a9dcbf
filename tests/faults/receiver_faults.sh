#!/usr/bin/env bash
# shellcheck disable=SC2015  # pass always succeeds: "A && pass || fail" reads as an if
# Faults around the real receiving program, each in a private network and
# mount namespace of its own where the program holds the fixed mail port and
# its peers send from 127.0.0.x loopback addresses:
#   kill       kill -9 in the middle of a long message, repeated, then restart
#   disk       a full inbox (small tmpfs) and a read-only inbox, then recovery
#   senders    two senders to one receiver at once, many times
#   soak       mixed traffic; resident memory after warm-up stays bounded
#   sync       the folder is synced after the rename and before the "OK"
#   flood      forty peers streaming messages past every bound: memory bounded
#   retry      a sender cut off mid-message, then its next pass: stored alone
#   planted    links and pipes left under the names of part files and messages
#   closings   a flood of bare closing pairs from one peer: a bound per minute
#   secure     hostile peers on the private channel (6713) while a sender
#              with a key delivers there
# Every case checks the bytes on disk, what the sender kept and the replies.
# Usage: receiver_faults.sh FAULT_PEER ZARAVU SOUNDS_DIR CASE
set -u
if [ -z "${FAULTS_INSIDE:-}" ]; then
  if ! unshare -rmn true 2>/dev/null; then
    echo "SKIPPED: no private user, network and mount namespaces here"; exit 77
  fi
  FAULTS_INSIDE=1 exec unshare -rmn bash "$0" "$@"
fi
peer=$(readlink -f "$1"); zaravu=$(readlink -f "$2"); sounds=$(readlink -f "$3"); case_name=$4
ip link set lo up
ip addr add 127.0.0.2/32 dev lo
ip addr add 127.0.0.3/32 dev lo
work=$(mktemp -d)
pz=0
cleanup() { [ "$pz" -gt 0 ] && kill -KILL "$pz" 2>/dev/null; umount "$work/r/inbox" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
listening() { ss -ltnH 2>/dev/null | grep -q "0.0.0.0:6711 "; }
secure_listening() { ss -ltnH 2>/dev/null | grep -q "0.0.0.0:6713 "; }
wait_for() { for _ in $(seq 1 600); do "$@" && return 0; sleep 0.05; done; return 1; }

# Working folders: the receiver r (with its sound in the inbox) and senders.
folder() { mkdir -p "$1/inbox" "$1/outbox"; : > "$1/users.cfg"; }
folder "$work/r"
cp "$sounds/newmsg.wav" "$work/r/inbox/"
wav_sum=$(md5sum < "$work/r/inbox/newmsg.wav")

# message FILE HOST LINES WIDTH: line 0 the recipient, a subject, LINES
# numbered lines of WIDTH bytes, each ended by CR LF, so that what the
# receiver stores from HOST's own address is this very file.
message() {
  awk -v host="$2" -v n="$3" -v w="$4" 'BEGIN {
    pad = "x"; while (length(pad) < w) pad = pad pad
    printf "%s\r\nAsunto de %s\r\n", host, host
    for (i = 1; i <= n; i++) printf "%08d %s\r\n", i, substr(pad, 1, w - 9)
  }' > "$1"
}

start_receiver() {
  (cd "$work/r" && QT_QPA_PLATFORM=offscreen exec "$zaravu") >> "$work/zaravu.log" 2>&1 &
  pz=$!
  wait_for listening || { fail "the receiver does not listen"; tail "$work/zaravu.log"; exit 1; }
}
stop_receiver() {
  kill -TERM "$pz"; wait "$pz"; local c=$?; pz=0
  [ $c -eq 0 ] || fail "the receiver ended with $c"
}
inbox_messages() { find "$work/r/inbox" -maxdepth 1 -name '*.txt' | sort; }
inbox_parts() { find "$work/r/inbox" -maxdepth 1 -name '*.part' | wc -l; }
# The program clears what an interrupted write left just after it listens.
no_parts() { [ "$(inbox_parts)" -eq 0 ]; }
check_sound_kept() {
  [ "$(md5sum < "$work/r/inbox/newmsg.wav")" = "$wav_sum" ] || fail "inbox/newmsg.wav changed"
}
# stored NAME EXPECTED WHAT: the inbox holds NAME with exactly EXPECTED's bytes.
stored() {
  if cmp -s "$work/r/inbox/$1" "$2"; then pass "$3: stored whole"
  else fail "$3: $1 differs or is missing ($(stat -c %s "$work/r/inbox/$1" 2>/dev/null) of $(stat -c %s "$2") bytes)"; fi
}
# deliver WORK WHAT EXPECT_KEPT: one retry pass of a sender; checks what it kept.
deliver() {
  local out; out=$("$peer" deliver "$1" 2>>"$work/peer.log")
  if echo "$out" | grep -qx "kept $3"; then pass "$2: the sender kept $3 file(s)"
  else fail "$2: the sender says '$(echo "$out" | tr '\n' ' ')', not kept $3"; fi
}
post_reply() { "$peer" post "$1" 2>>"$work/peer.log" | sed -n 's/^reply //p'; }

case_kill() {
  folder "$work/s"
  message "$work/s/outbox/largo.txt" 127.0.0.1 4000 9000  # 36 MB in 4,002 pairs
  cp "$work/s/outbox/largo.txt" "$work/expected"
  local parts_seen=0 round out kept name
  for round in 1 2 3 4 5 6; do
    start_receiver
    wait_for no_parts || fail "round $round: the last round's .part outlived the restart"
    kept=1
    if [ $((round % 2)) -eq 1 ]; then
      # Killed while the lines stream in.
      "$peer" break-off "$work/s/outbox/largo.txt" $((round * 500)) "$pz" >> "$work/peer.log" 2>&1
    else
      # Killed while the message is written; a kill that lands after the
      # rename may find it stored and acknowledged, which is as good.
      out=$("$peer" deliver-kill "$work/s" "$work/r/inbox" "$pz" 2>>"$work/peer.log")
      kept=$(echo "$out" | sed -n 's/^kept //p')
      kill -KILL "$pz" 2>/dev/null
    fi
    wait "$pz" 2>/dev/null; pz=0
    # Whatever is stored is whole; what was acknowledged is stored.
    for name in $(inbox_messages); do
      cmp -s "$name" "$work/expected" && pass "round $round: $(basename "$name") is whole" \
        || fail "round $round: partial $(basename "$name") after the kill"
      rm -f "$name"
    done
    [ "$kept" = 1 ] && ! cmp -s "$work/s/outbox/largo.txt" "$work/expected" \
      && fail "round $round: the sender's file changed"
    [ "$kept" = 1 ] && pass "round $round: the sender kept its file, no message after the kill"
    [ "$kept" = 0 ] && cp "$work/expected" "$work/s/outbox/largo.txt"
    parts_seen=$((parts_seen + $(inbox_parts)))
  done
  [ $parts_seen -gt 0 ] && pass "kills during the write left $parts_seen .part file(s)" \
    || fail "no kill landed during a write"
  start_receiver
  wait_for no_parts && pass "the restart removed every stale .part" || fail "stale .part after restart"
  deliver "$work/s" "after the restart" 0
  stored largo.txt "$work/expected" "the next pass"
  [ "$(inbox_messages | wc -l)" -eq 1 ] || fail "more than one message: $(inbox_messages)"
  check_sound_kept
  stop_receiver
}

case_disk() {
  folder "$work/s"
  mount -t tmpfs -o size=1m tmpfs "$work/r/inbox"
  cp "$sounds/newmsg.wav" "$work/r/inbox/"
  message "$work/s/outbox/grande.txt" 127.0.0.1 200 9000  # 1.8 MB: more than the inbox holds
  cp "$work/s/outbox/grande.txt" "$work/expected"
  start_receiver
  local reply; reply=$(post_reply "$work/s/outbox/grande.txt")
  [ "$reply" = ERROR ] && pass "full disk: the closing pair is answered ERROR" || fail "full disk: reply '$reply'"
  [ -z "$(inbox_messages)" ] && [ "$(inbox_parts)" -eq 0 ] && pass "full disk: nothing partial stored" \
    || fail "full disk: $(ls "$work/r/inbox")"
  deliver "$work/s" "full disk" 1
  mount -o remount,size=16m "$work/r/inbox"
  deliver "$work/s" "space again" 0
  stored grande.txt "$work/expected" "space again"
  check_sound_kept
  # Room for the message, but it would leave less than the margin free (5 %
  # of this file system): refused until there is more.
  message "$work/s/outbox/margen.txt" 127.0.0.1 20 1000
  cp "$work/s/outbox/margen.txt" "$work/expected"
  local avail; avail=$(df --output=avail -B1 "$work/r/inbox" | tail -1)
  head -c $((avail - 600 * 1024)) /dev/zero > "$work/r/inbox/relleno"
  deliver "$work/s" "short of the margin" 1
  ! inbox_messages | grep -q margen && pass "short of the margin: nothing stored" \
    || fail "short of the margin: $(inbox_messages)"
  rm -f "$work/r/inbox/relleno"
  deliver "$work/s" "margin again" 0
  stored margen.txt "$work/expected" "margin again"
  # Read-only.
  rm -f "$work/r/inbox/grande.txt" "$work/r/inbox/margen.txt"
  message "$work/s/outbox/ro.txt" 127.0.0.1 20 100
  cp "$work/s/outbox/ro.txt" "$work/expected"
  mount -o remount,ro "$work/r/inbox"
  reply=$(post_reply "$work/s/outbox/ro.txt")
  [ "$reply" = ERROR ] && pass "read-only inbox: ERROR" || fail "read-only inbox: reply '$reply'"
  deliver "$work/s" "read-only inbox" 1
  [ -z "$(inbox_messages)" ] || fail "read-only inbox: $(inbox_messages)"
  mount -o remount,rw "$work/r/inbox"
  deliver "$work/s" "writable again" 0
  stored ro.txt "$work/expected" "writable again"
  check_sound_kept
  stop_receiver
}

case_senders() {
  folder "$work/a"; folder "$work/b"
  start_receiver
  local round
  for round in $(seq 1 10); do
    rm -f "$work/a/ready" "$work/b/ready" "$work/go"
    message "$work/a/outbox/a-$round.txt" 127.0.0.2 1500 40
    message "$work/b/outbox/b-$round.txt" 127.0.0.3 1500 40
    cp "$work/a/outbox/a-$round.txt" "$work/b/outbox/b-$round.txt" "$work/"
    FAULT_PEER_GO="$work/go" "$peer" deliver "$work/a" > "$work/a.out" 2>>"$work/peer.log" & local pa=$!
    FAULT_PEER_GO="$work/go" "$peer" deliver "$work/b" > "$work/b.out" 2>>"$work/peer.log" & local pb=$!
    wait_for test -e "$work/a/ready" && wait_for test -e "$work/b/ready"
    touch "$work/go"
    wait "$pa"; wait "$pb"
    grep -qx "kept 0" "$work/a.out" && grep -qx "kept 0" "$work/b.out" \
      && pass "round $round: both senders were acknowledged" \
      || fail "round $round: a says '$(tr '\n' ' ' < "$work/a.out")', b says '$(tr '\n' ' ' < "$work/b.out")'"
    stored "a-$round.txt" "$work/a-$round.txt" "round $round, sender 127.0.0.2"
    stored "b-$round.txt" "$work/b-$round.txt" "round $round, sender 127.0.0.3"
  done
  [ "$(inbox_messages | wc -l)" -eq 20 ] || fail "$(inbox_messages | wc -l) messages, not 20"
  stop_receiver
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pz/status"; }

# One round of mixed traffic: two senders at once (a long and a short
# message), a sender that breaks off, and hostile closing names.
soak_round() {
  local round=$1
  rm -f "$work/a/ready" "$work/b/ready" "$work/go"
  # A long message of short lines and a shorter one of long lines in turn.
  message "$work/a/outbox/a-$round.txt" 127.0.0.2 $((round % 2 ? 20000 : 3000)) $((round % 2 ? 300 : 3000))
  message "$work/b/outbox/b-$round.txt" 127.0.0.3 50 80
  FAULT_PEER_GO="$work/go" "$peer" deliver "$work/a" > "$work/a.out" 2>>"$work/peer.log" & local pa=$!
  FAULT_PEER_GO="$work/go" "$peer" deliver "$work/b" > "$work/b.out" 2>>"$work/peer.log" & local pb=$!
  wait_for test -e "$work/a/ready" && wait_for test -e "$work/b/ready"
  touch "$work/go"
  "$peer" break-off "$work/h/roto.txt" 20 0 >> "$work/peer.log" 2>&1
  wait "$pa"; wait "$pb"
  grep -qx "kept 0" "$work/a.out" && grep -qx "kept 0" "$work/b.out" \
    || fail "round $round: a '$(tr '\n' ' ' < "$work/a.out")' b '$(tr '\n' ' ' < "$work/b.out")'"
  message "$work/h/..$(printf '\001')nombre" 127.0.0.1 5 30
  [ "$(post_reply "$work/h/..$(printf '\001')nombre")" = OK ] || fail "round $round: a hostile name was refused"
  rm -f "$work/r/inbox/"*.txt
}

case_soak() {
  folder "$work/a"; folder "$work/b"; mkdir -p "$work/h"
  message "$work/h/roto.txt" 127.0.0.1 200 500
  start_receiver
  local round warm=0 now
  # The warm-up's highest resident memory, rounds of both kinds included.
  for round in 1 2 3 4; do
    soak_round "$round"; now=$(rss_kb)
    [ "$now" -gt "$warm" ] && warm=$now
    echo "warm-up round $round: resident $now KiB"
  done
  local peak=$warm
  for round in $(seq 5 16); do
    soak_round "$round"
    now=$(rss_kb)
    [ "$now" -gt "$peak" ] && peak=$now
    echo "round $round: resident $now KiB"
  done
  local last; last=$(rss_kb)
  echo "resident after warm-up $((warm / 1024)) MiB, highest later $((peak / 1024)) MiB, last $((last / 1024)) MiB"
  # Measured here: 34 to 48 MiB in turn (the long message held, then freed),
  # at most 4 MiB above the warm-up over twelve more rounds; before the
  # buffers were per peer and single blocks it started at 121 MiB and grew
  # by 20 MiB. The bounds leave room for the allocator's own variations.
  [ $((peak - warm)) -le $((SOAK_BOUND_MB * 1024)) ] \
    && pass "resident memory grew by $(((peak - warm) / 1024)) MiB, within $SOAK_BOUND_MB MiB" \
    || fail "resident memory grew by $(((peak - warm) / 1024)) MiB, past $SOAK_BOUND_MB MiB"
  [ "$peak" -le $((SOAK_HIGHEST_MB * 1024)) ] \
    && pass "resident memory at most $((peak / 1024)) MiB, within $SOAK_HIGHEST_MB MiB" \
    || fail "resident memory reached $((peak / 1024)) MiB, past $SOAK_HIGHEST_MB MiB"
  check_sound_kept
  stop_receiver
}
SOAK_BOUND_MB=${SOAK_BOUND_MB:-16}
SOAK_HIGHEST_MB=${SOAK_HIGHEST_MB:-96}

# Many peers at once, each streaming a message past every bound: the
# program's highest resident memory (VmHWM) may pass what it held idle by at
# most what its bounds allow, 256 MiB of open messages and 64 MiB of pairs
# not yet handled. Prints the figures.
case_flood() {
  local peers=${FLOOD_PEERS:-40} mib=${FLOOD_MIB:-80} i pids=() idle hwm
  for i in $(seq 10 $((9 + peers))); do ip addr add "127.0.0.$i/32" dev lo; done
  start_receiver
  # Idle once one message went in: the sound and the first pairs loaded
  # what they load.
  folder "$work/s"
  message "$work/s/outbox/antes.txt" 127.0.0.1 10 50
  deliver "$work/s" "before the flood" 0
  idle=$(rss_kb)
  for i in $(seq 10 $((9 + peers))); do
    "$peer" stream "127.0.0.$i" "$mib" > "$work/flood-$i.out" 2>>"$work/peer.log" & pids+=($!)
  done
  wait "${pids[@]}"
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pz/status")
  echo "flood: $peers peers of $mib MiB each: idle $((idle / 1024)) MiB, highest $((hwm / 1024)) MiB," \
    "$(((hwm - idle) / 1024)) MiB above idle against a bound of 320 MiB," \
    "ratio $(awk -v a="$((hwm - idle))" 'BEGIN {printf "%.2f", a / (320 * 1024)}')"
  # The bounds count the bytes held; the allocator's own pages and the code
  # the flood runs add a few per cent (measured up to 6 %, see docs/mail.md).
  [ $((hwm - idle)) -le $((352 * 1024)) ] && pass "the flood stayed within the bounds and 10 % more" \
    || fail "the flood took $(((hwm - idle) / 1024)) MiB above idle, past 320 MiB and 10 % more"
  grep -h '^reply OK' "$work"/flood-*.out | head -1 | grep -q . \
    && fail "a message past the bounds was acknowledged" || pass "no flooding message was acknowledged"
  # Still receiving.
  message "$work/s/outbox/despues.txt" 127.0.0.1 10 50
  cp "$work/s/outbox/despues.txt" "$work/expected"
  deliver "$work/s" "after the flood" 0
  stored despues.txt "$work/expected" "after the flood"
  stop_receiver
}

# A sender cut off in the middle of a long message sends it whole at its
# next pass: stored alone, as sent. Cut off before that in another message,
# nothing of it is dropped: that fragment, the banner, then the message.
case_retry() {
  folder "$work/s"; mkdir -p "$work/h"
  message "$work/s/outbox/largo.txt" 127.0.0.1 20000 60
  cp "$work/s/outbox/largo.txt" "$work/expected"
  start_receiver
  "$peer" break-off "$work/s/outbox/largo.txt" 7000 0 >> "$work/peer.log" 2>&1
  deliver "$work/s" "the pass after a break" 0
  stored largo.txt "$work/expected" "the pass after a break, alone"
  # Cut off twice, the second time sooner.
  message "$work/s/outbox/dos.txt" 127.0.0.1 3000 60
  cp "$work/s/outbox/dos.txt" "$work/expected"
  "$peer" break-off "$work/s/outbox/dos.txt" 2000 0 >> "$work/peer.log" 2>&1
  "$peer" break-off "$work/s/outbox/dos.txt" 10 0 >> "$work/peer.log" 2>&1
  deliver "$work/s" "the pass after two breaks" 0
  stored dos.txt "$work/expected" "the pass after two breaks, alone"
  # Another message's fragment first.
  message "$work/h/otro.txt" 127.0.0.1 100 30
  "$peer" break-off "$work/h/otro.txt" 30 0 >> "$work/peer.log" 2>&1
  message "$work/s/outbox/tras.txt" 127.0.0.1 50 40
  { printf '127.0.0.1\r\n'; head -n 31 "$work/h/otro.txt"
    printf -- '-------------------------------\nColision en la red detectada ]cabecera desordenada o mezclada[\n-------------------------------\r\n'
    cat "$work/s/outbox/tras.txt"; } > "$work/expected"
  deliver "$work/s" "after another message's fragment" 0
  stored tras.txt "$work/expected" "after another message's fragment, the collision form"
  stop_receiver
}

# Links and pipes left in the inbox under the names the next messages are
# written through, and named like messages.
case_planted() {
  folder "$work/s"
  echo secreto > "$work/victima"
  ln -s "$work/victima" "$work/r/inbox/enlace.txt.part"
  mkfifo "$work/r/inbox/tuberia.txt.part" "$work/r/inbox/pipa.txt"
  ln -s "$work/victima" "$work/r/inbox/visto.txt"
  start_receiver
  message "$work/s/outbox/enlace.txt" 127.0.0.1 20 40
  message "$work/s/outbox/tuberia.txt" 127.0.0.1 20 40
  cp "$work/s/outbox/enlace.txt" "$work/s/outbox/tuberia.txt" "$work/"
  deliver "$work/s" "planted part files" 0
  stored enlace.txt "$work/enlace.txt" "through a planted link"
  stored tuberia.txt "$work/tuberia.txt" "through a planted pipe"
  [ -f "$work/r/inbox/enlace.txt" ] && [ ! -L "$work/r/inbox/enlace.txt" ] \
    && pass "the message is a plain file of its own" || fail "enlace.txt is a link"
  [ "$(cat "$work/victima")" = secreto ] && pass "the linked file is untouched" \
    || fail "the linked file was written: $(head -c 80 "$work/victima")"
  [ -L "$work/r/inbox/enlace.txt.part" ] && [ -p "$work/r/inbox/tuberia.txt.part" ] \
    && pass "what was planted stays as it was" || fail "the planted files changed"
  check_sound_kept
  stop_receiver
}

# Bare closing pairs from one peer, each an empty message: a bound per
# peer per minute; the rest is refused, and another peer still gets through.
case_closings() {
  start_receiver
  local out ok refused
  out=$("$peer" closings 700 2>>"$work/peer.log")
  ok=$(echo "$out" | sed -n 's/^ok //p'); refused=$(echo "$out" | sed -n 's/^error //p')
  echo "closings: $ok stored, $refused refused"
  [ "$ok" -eq 600 ] && [ "$refused" -eq 100 ] && pass "600 stored in the minute, 100 refused" \
    || fail "$ok stored and $refused refused of 700"
  [ "$(inbox_messages | wc -l)" -eq "$ok" ] && [ -z "$(find "$work/r/inbox" -name 'vacio-*' -size +0)" ] \
    && pass "the inbox holds the empty files acknowledged" || fail "$(inbox_messages | wc -l) files"
  folder "$work/a"
  message "$work/a/outbox/otro.txt" 127.0.0.2 10 40
  cp "$work/a/outbox/otro.txt" "$work/expected"
  deliver "$work/a" "another peer" 0
  stored otro.txt "$work/expected" "another peer"
  stop_receiver
}

# Under strace, the order of the calls that make a message durable: the
# rename into place, then an fsync of the inbox folder, then the reply.
case_sync() {
  command -v strace >/dev/null || { echo "SKIPPED: strace is not installed"; exit 77; }
  folder "$work/s"
  message "$work/s/outbox/durable.txt" 127.0.0.1 3 20
  cp "$work/s/outbox/durable.txt" "$work/expected"
  (cd "$work/r" && QT_QPA_PLATFORM=offscreen exec strace -f -qq -y -s 16 -o "$work/trace" \
    -e trace=rename,renameat,renameat2,fsync,fdatasync,sendto,write "$zaravu") >> "$work/zaravu.log" 2>&1 &
  pz=$!
  wait_for listening || { fail "the receiver does not listen"; exit 1; }
  local reply; reply=$(post_reply "$work/s/outbox/durable.txt")
  [ "$reply" = OK ] && pass "the closing pair is answered OK" || fail "reply '$reply'"
  stored durable.txt "$work/expected" "under strace"
  # The program is strace's child; strace ends with it.
  kill -TERM "$(pgrep -P "$pz")"; wait "$pz"; pz=0
  # The line numbers of the three calls, in the order they happened.
  local renamed synced answered
  renamed=$(grep -n 'rename.*durable\.txt\.part.*durable\.txt' "$work/trace" | head -1 | cut -d: -f1)
  synced=$(grep -n "fsync([0-9]*<$work/r/inbox>" "$work/trace" | cut -d: -f1 \
    | awk -v r="${renamed:-0}" '$1 > r' | head -1)
  # Line pairs are answered at once; the closing pair's "OK" is the last one.
  answered=$(grep -n '"OK        ' "$work/trace" | tail -1 | cut -d: -f1)
  if [ -n "$renamed" ] && [ -n "$synced" ] && [ -n "$answered" ] && [ "$synced" -lt "$answered" ] && [ "$renamed" -lt "$synced" ]; then
    pass "rename (line $renamed), folder fsync (line $synced), then OK (line $answered)"
  else
    fail "rename '$renamed', folder fsync '$synced', OK '$answered'"; grep -E 'rename|fsync|"OK' "$work/trace" | head
  fi
}

case_secure() {
  mkdir -m 700 "$work/r/clave"
  folder "$work/s"
  mkdir -m 700 "$work/s/clave"
  start_receiver
  wait_for secure_listening || { fail "the receiver does not listen on 6713"; return; }
  # Held open without a byte: stalls in the handshake.
  exec 5<>/dev/tcp/127.0.0.1/6713
  # The plain wire's bytes where a handshake belongs.
  printf '0012BeginMessage000910.9.9.9' > /dev/tcp/127.0.0.1/6713
  # TLS 1.2, and TLS 1.3 without a certificate.
  openssl s_client -connect 127.0.0.1:6713 -tls1_2 -alpn zaravu-correo < /dev/null > "$work/tls12.log" 2>&1 \
    && fail "a TLS 1.2 handshake succeeded" || pass "TLS 1.2 refused"
  printf '0012BeginMessage000910.9.9.9' | openssl s_client -connect 127.0.0.1:6713 -tls1_3 \
    -alpn zaravu-correo -quiet > "$work/nocert.log" 2>&1
  grep -q "OK" "$work/nocert.log" && fail "a client without a certificate was answered" \
    || pass "a client without a certificate got no reply"
  # Meanwhile a sender with a key delivers a long message over the channel.
  message "$work/s/outbox/seguro.txt" 127.0.0.1 1500 60
  cp "$work/s/outbox/seguro.txt" "$work/seguro.txt"
  deliver "$work/s" "over the private channel beside hostile peers" 0
  stored seguro.txt "$work/seguro.txt" "the private channel"
  grep -q "^seguro.txt	SHA256:" "$work/r/clave/recibidos.txt" \
    && pass "recorded as arrived encrypted" || fail "not in clave/recibidos.txt"
  [ "$(inbox_messages | wc -l)" -eq 1 ] && pass "nothing else was stored" \
    || fail "$(inbox_messages | wc -l) messages stored"
  # The stalled connection is dropped within the handshake's bound.
  local rc
  read -r -t 20 -u 5 _; rc=$?
  [ $rc -gt 128 ] && fail "the stalled handshake is still open" || pass "the stalled handshake was dropped"
  exec 5<&-
  check_sound_kept
  stop_receiver
}

"case_$case_name"
[ $failures -eq 0 ] || { echo "--- receiver log"; tail -20 "$work/zaravu.log"; echo "--- peer log"; tail -20 "$work/peer.log"; }
echo "$failures failure(s)"
[ $failures -eq 0 ]
