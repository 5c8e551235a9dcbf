#!/usr/bin/env bash
# One workstation's desktop services for discovery_e2e.sh, run inside its
# network namespace: a system bus of its own (dbus-daemon, at SOCKET) and an
# avahi-daemon on it, in a private mount namespace with a tmpfs over
# /run/avahi-daemon and under HOST as its host name.
# Usage (in the namespace): unshare -mu --propagation private avahi_host.sh WORK SIDE HOST
# Writes WORK/SIDE-avahi.pid; a termination request ends both daemons.
set -u
work=$1 side=$2 host=$3
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon
hostname "$host"
socket=$work/$side.sock
sed "s#@SOCKET@#$socket#" "$(dirname "$0")/system-bus.conf" > "$work/$side-bus.conf"
dbus-daemon --config-file="$work/$side-bus.conf" --nofork --nopidfile > "$work/$side-dbus.log" 2>&1 &
bus=$!
for _ in $(seq 1 100); do [ -S "$socket" ] && break; sleep 0.05; done
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$socket
avahi-daemon -f "$(dirname "$0")/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits \
  > "$work/$side-avahi.log" 2>&1 &
avahi=$!
echo "$avahi" > "$work/$side-avahi.pid"
trap 'kill "$avahi" "$bus" 2>/dev/null' TERM INT EXIT
wait "$bus"
