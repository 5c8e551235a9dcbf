#!/usr/bin/env bash
# Runs a test program in a private network namespace of its own, so nothing
# it sends leaves the machine, the fixed ports are free, and a name that does
# not resolve fails at once. Besides loopback it has a veth pair on
# 10.77.0.0/24: 10.77.0.1, 10.77.0.3 and 10.77.0.4 are held here, and
# 10.77.0.2 is held by nobody, so what is sent there is never answered.
# Usage: in_private_network.sh PROGRAM [ARGS...]; exits 77 (skipped) where no
# namespace can be made.
set -eu
if [ "${ZARAVU_PRESENCE_NETNS:-}" != 1 ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "SKIPPED: cannot make a private network namespace here (unshare -rn)"
    exit 77
  fi
  ZARAVU_PRESENCE_NETNS=1 exec unshare -rn bash "$0" "$@"
fi
if ! { ip link set lo up &&
  ip link add zp0 type veth peer name zp1 &&
  ip addr add 10.77.0.1/24 dev zp0 &&
  ip addr add 10.77.0.3/24 dev zp1 &&
  ip addr add 10.77.0.4/24 dev zp1 &&
  ip link set zp0 up &&
  ip link set zp1 up; }; then
  echo "SKIPPED: cannot make the veth pair in the private network namespace"
  exit 77
fi
ZARAVU_PRIVATE_NET=1 exec "$@"
