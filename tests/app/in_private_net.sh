#!/usr/bin/env bash
# Runs a test program in a private network namespace with only loopback up:
# nothing it sends can leave the machine, a name lookup fails at once, and
# the loopback addresses 127.0.0.2 and up stand for other machines.
set -u
if ! unshare -rn true 2>/dev/null; then
  echo "no private network namespace can be made here; skipped"
  exit 77
fi
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
