#!/usr/bin/env bash
# Runs a test program in a private network namespace with only loopback up:
# nothing it sends can leave the machine, a name lookup fails at once, the
# loopback addresses 127.0.0.2 and up stand for other machines, and no other
# program's sockets take the free ports the test picks.
# Usage: in_private_net.sh [--or-here] PROGRAM [ARGS...]
# Where no namespace can be made the program is skipped (exit 77), or with
# --or-here run as it is.
set -u
here=0
if [ "${1:-}" = "--or-here" ]; then
  here=1
  shift
fi
if ! unshare -rn true 2>/dev/null; then
  [ $here -eq 1 ] && exec "$@"
  echo "no private network namespace can be made here; skipped"
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && ZARAVU_PRIVATE_NET=1 exec "$@"' sh "$@"
