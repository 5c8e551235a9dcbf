# shellcheck shell=bash
# Two network namespaces joined by a veth pair, for the benchmarks that
# measure across a real link rather than loopback; user namespaces of their
# own, so no root is needed. Sourced by the benchmark's script:
#
#   link_possible   true where namespaces can be made; else it says that
#                   nothing is measured
#   link_up CLEANUP inside `unshare -rn`: loopback up, the receiver's
#                   namespace made (a child of this one, held open by a
#                   sleeper), joined by a veth pair, 10.201.0.1 here and
#                   10.201.0.2 there; at exit CLEANUP runs, then the
#                   sleeper is stopped
#   in_receiver CMD runs CMD in the receiver's namespace

link_possible() {
  unshare -rn true 2>/dev/null && return 0
  echo "no network namespaces here; nothing measured"
  return 1
}

link_up() {
  ip link set lo up
  unshare -n sleep 3600 &
  link_holder=$!
  # shellcheck disable=SC2064  # the clean-up is fixed now, the pid as well
  trap "$1; kill $link_holder 2>/dev/null || true" EXIT
  sleep 0.2
  local here=zsend$$ there=zrecv$$
  ip link add "$here" type veth peer name "$there"
  ip link set "$there" netns "$link_holder"
  ip addr add 10.201.0.1/24 dev "$here"
  ip link set "$here" up
  in_receiver sh -c "ip link set lo up && ip addr add 10.201.0.2/24 dev $there && ip link set $there up"
}

in_receiver() {
  nsenter -t "$link_holder" -n "$@"
}
