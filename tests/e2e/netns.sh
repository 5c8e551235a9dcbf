#!/usr/bin/env bash
# Two private hosts joined by a veth pair, for the end-to-end tests: network
# namespaces "<prefix>a" (10.201.N.1) and "<prefix>b" (10.201.N.2), each with
# loopback up. Nothing in them reaches any other network.
# Source it, then: netns_up PREFIX N; ...; netns_down PREFIX (and, for a
# host on the way between them, netns_middle_up PREFIX N).
# netns_available tells whether this machine lets us make them (root, iproute2).
# The e2e_ functions below are the tests' common frame around them.

netns_available() {
  [ "$(id -u)" -eq 0 ] || return 1
  command -v ip >/dev/null 2>&1 || return 1
  ip netns add zaravu-probe-$$ 2>/dev/null || return 1
  ip netns del zaravu-probe-$$
}

netns_up() {
  local prefix=$1 net=$2
  netns_down "$prefix"
  ip netns add "${prefix}a"
  ip netns add "${prefix}b"
  ip link add "${prefix}va" type veth peer name "${prefix}vb"
  ip link set "${prefix}va" netns "${prefix}a"
  ip link set "${prefix}vb" netns "${prefix}b"
  ip -n "${prefix}a" addr add "10.201.${net}.1/24" dev "${prefix}va"
  ip -n "${prefix}b" addr add "10.201.${net}.2/24" dev "${prefix}vb"
  for side in a b; do
    ip -n "${prefix}${side}" link set lo up
    ip -n "${prefix}${side}" link set "${prefix}v${side}" up
  done
}

# A third host on the way between the two: namespace "<prefix>m", joined to
# a (10.202.N.0/24, m is .2) and to b (10.203.N.0/24, m is .1) by veth pairs
# of its own and forwarding between them. a's route to b's address and b's
# to a's then go through it, each still from its own address; the direct
# link stays, unused by them. netns_middle_down (or netns_down) removes it,
# and with its links the routes through it.
netns_middle_up() {
  local prefix=$1 net=$2
  netns_middle_down "$prefix"
  ip netns add "${prefix}m"
  ip link add "${prefix}xa" type veth peer name "${prefix}ma"
  ip link add "${prefix}xb" type veth peer name "${prefix}mb"
  ip link set "${prefix}xa" netns "${prefix}a"
  ip link set "${prefix}xb" netns "${prefix}b"
  ip link set "${prefix}ma" netns "${prefix}m"
  ip link set "${prefix}mb" netns "${prefix}m"
  ip -n "${prefix}a" addr add "10.202.${net}.1/24" dev "${prefix}xa"
  ip -n "${prefix}m" addr add "10.202.${net}.2/24" dev "${prefix}ma"
  ip -n "${prefix}m" addr add "10.203.${net}.1/24" dev "${prefix}mb"
  ip -n "${prefix}b" addr add "10.203.${net}.2/24" dev "${prefix}xb"
  ip -n "${prefix}a" link set "${prefix}xa" up
  ip -n "${prefix}b" link set "${prefix}xb" up
  for link in lo "${prefix}ma" "${prefix}mb"; do ip -n "${prefix}m" link set "$link" up; done
  ip netns exec "${prefix}m" sysctl -qw net.ipv4.ip_forward=1
  ip -n "${prefix}m" route add "10.201.${net}.1/32" via "10.202.${net}.1"
  ip -n "${prefix}m" route add "10.201.${net}.2/32" via "10.203.${net}.2"
  ip -n "${prefix}a" route add "10.201.${net}.2/32" via "10.202.${net}.2" src "10.201.${net}.1"
  ip -n "${prefix}b" route add "10.201.${net}.1/32" via "10.203.${net}.1" src "10.201.${net}.2"
}

netns_middle_down() {
  # The links first: a namespace is torn down only once nothing runs in it,
  # and the routes through it must go at once.
  ip -n "${1}a" link del "${1}xa" 2>/dev/null || true
  ip -n "${1}b" link del "${1}xb" 2>/dev/null || true
  ip netns del "${1}m" 2>/dev/null || true
}

# Namespaces an earlier run of the same test left behind (it was killed
# before its clean-up ran): same stem, a process id that no longer runs, no
# process inside, and older than any run may last (another run on the
# machine, perhaps in another process namespace, may still be using one).
netns_remove_stale() {
  local stem=${1%%[0-9]*} name pid
  for name in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    [[ $name =~ ^${stem}([0-9]+)[abm]$ ]] || continue
    pid=${BASH_REMATCH[1]}
    kill -0 "$pid" 2>/dev/null && continue
    [ -n "$(ip netns pids "$name" 2>/dev/null)" ] && continue
    [ -n "$(find /run/netns -maxdepth 1 -name "$name" -mmin +15 2>/dev/null)" ] || continue
    ip netns del "$name" 2>/dev/null || true
  done
}

netns_down() {
  local prefix=$1
  ip netns del "${prefix}a" 2>/dev/null || true
  ip netns del "${prefix}b" 2>/dev/null || true
  netns_middle_down "$prefix"
}

# e2e_begin WHAT PREFIX N PEER_BIN ZARAVU: skipped (exit 77) where no
# namespaces can be made; else both hosts up, a fresh work folder, and on exit
# every pid in pids ended and all of it removed. Sets peer_bin, zaravu,
# prefix, net, a_ip, b_ip, work, pids and failures.
# shellcheck disable=SC2034  # set for the test that sources this
e2e_begin() {
  local what=$1
  peer_bin=$(readlink -f "$4")
  zaravu=$(readlink -f "$5")
  if ! netns_available; then
    echo "SKIPPED: the $what end-to-end test needs root and network namespaces (ip netns)"
    exit 77
  fi
  prefix=$2
  net=$3
  netns_remove_stale "$prefix"
  a_ip=10.201.$net.1
  b_ip=10.201.$net.2
  work=$(mktemp -d)
  pids=()
  trap e2e_cleanup EXIT
  netns_up "$prefix" "$net"
  failures=0
}

e2e_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  netns_down "$prefix"
  rm -rf "$work"
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
in_ns() { local side=$1; shift; ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen "$@"; }
wait_for() { for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done; return 1; }
listening_in() { ip netns exec "${prefix}$1" ss -ltnH 2>/dev/null | grep -q "0.0.0.0:$2 "; }

# e2e_fresh_folders A_ENTRY... -- B_ENTRY...: empty working folders for both
# sides, each with inbox, outbox and a users.cfg of its entries ("ADDRESS
# NAME"), each ended by CR LF.
e2e_fresh_folders() {
  local side=a entry
  rm -rf "$work/a" "$work/b"
  mkdir -p "$work/a/inbox" "$work/a/outbox" "$work/b/inbox" "$work/b/outbox"
  : > "$work/a/users.cfg"
  : > "$work/b/users.cfg"
  for entry in "$@"; do
    if [ "$entry" = -- ]; then side=b; continue; fi
    printf '%s\r\n' "$entry" >> "$work/$side/users.cfg"
  done
}

# The program as shipped, working in SIDE's folder inside SIDE's namespace;
# its pid in pz.
e2e_start_program() {
  local side=$1
  (cd "$work/$side" && exec ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen "$zaravu") \
    > "$work/zaravu.log" 2>&1 & pz=$!; pids+=("$pz")
}

# Ends the program started above and checks that it ended cleanly: a
# termination request, 10 s to end, then a kill (which fails the test).
e2e_stop_program() {
  local cz
  kill -TERM "$pz"
  for _ in $(seq 1 100); do kill -0 "$pz" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pz" 2>/dev/null; then
    fail "the program did not end within 10 s of a termination request"
    kill -KILL "$pz"
  fi
  wait "$pz"; cz=$?
  [ $cz -eq 0 ] && pass "the program ended with exit code 0" || fail "the program's exit code $cz"
}

# The count of failures; the test's status (call it last).
e2e_finish() {
  echo "$failures failure(s)"
  [ "$failures" -eq 0 ]
}
