#!/usr/bin/env bash
# Two private hosts joined by a veth pair, for the end-to-end tests: network
# namespaces "<prefix>a" (10.201.N.1) and "<prefix>b" (10.201.N.2), each with
# loopback up. Nothing in them reaches any other network.
# Source it, then: netns_up PREFIX N; ...; netns_down PREFIX
# netns_available tells whether this machine lets us make them (root, iproute2).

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

netns_down() {
  local prefix=$1
  ip netns del "${prefix}a" 2>/dev/null || true
  ip netns del "${prefix}b" 2>/dev/null || true
}
