#!/usr/bin/env bash
# A quick look at the daemon on this machine: start it in a namespace of its own, show its
# start-up lines, send it one discovery request and show what it printed and answered.
#
#   +----------------- new net, mount, UTS and PID namespaces (gone when this ends) ---------+
#   |  eth0: TAP, 1000 Mb/s full duplex, 02:00:00:10:20:30, 192.0.2.10/24, default route    |
#   |  vesk (build/default/src/vesk), traces to a file shown below                           |
#   |  daemon_probe: sends the discovery request, listens on port 11001 for the broadcasts   |
#   +-----------------------------------------------------------------------------------------+
#
# It builds nothing (make builds first) and needs root. The namespaces are anonymous and die
# with this script; the trap also stops the daemon itself. Nothing touches the host's interfaces.
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
build="${VESK_BUILD:-$top/build/default}"
vesk="$build/src/vesk"
probe_bin="$build/tests/daemon/daemon_probe"

if [ "${VESK_DEMO_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "daemon-demo: run as root (network namespaces)" >&2; exit 1; }
  for f in "$vesk" "$probe_bin"; do
    [ -x "$f" ] || { echo "daemon-demo: $f missing; run 'make build' first" >&2; exit 1; }
  done
  exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc \
    env VESK_DEMO_INSIDE=1 bash "$0" "$@"
fi

probe() { ASAN_OPTIONS=detect_leaks=0 "$probe_bin" "$@"; }
out=/tmp/vesk.out
vesk_pid=
listen_pid=
cleanup() {
  [ -z "$listen_pid" ] || kill "$listen_pid" 2>/dev/null || true
  [ -z "$vesk_pid" ] || kill "$vesk_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A private /tmp, and the disk files of /proc that the daemon reads at start-up (a development
# machine may lack them) over this namespace's own /proc entries.
mount -t tmpfs vesk-tmp /tmp
mkdir /tmp/.proc
mount -t proc proc /tmp/.proc
mount -t tmpfs vesk-proc /proc
for entry in /tmp/.proc/*; do ln -s "$entry" "/proc/${entry##*/}"; done
rm -f /proc/partitions /proc/mdstat /proc/scsi
mkdir /proc/scsi
: >/proc/scsi/scsi
printf 'major minor  #blocks  name\n\n' >/proc/partitions
printf 'Personalities : \nunused devices: <none>\n' >/proc/mdstat
hostname vesk-demo
# BusyBox's ps, as on the appliance: it reads the /proc entries above without asking for its own.
mkdir /tmp/.bin
ln -s "$(command -v busybox)" /tmp/.bin/ps
export PATH="/tmp/.bin:$PATH"

ip link set lo up
ip tuntap add dev eth0 mode tap
ip link set dev eth0 address 02:00:00:10:20:30
ip addr add 192.0.2.10/24 dev eth0
ip link set dev eth0 up
ip route add default via 192.0.2.1 dev eth0
probe link eth0 1000 1

wait_for() {  # wait_for FILE TEXT: up to 10 s
  local i
  for ((i = 0; i < 100; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

probe listen 11001 5 >/tmp/replies &
listen_pid=$!
wait_for /tmp/replies listening || true

echo "== starting $vesk in a fresh namespace (eth0: TAP, 1000 Mb/s full duplex)"
"$vesk" >"$out" 2>&1 &
vesk_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -n "$(ss -Huln 'sport = :11000')" ] && break
  kill -0 "$vesk_pid" 2>/dev/null || break
  sleep 0.1
done
sed 's/^/   vesk| /' "$out"
lines=$(wc -l <"$out")

echo "== sending a discovery request (01 01 and 18 zero bytes) to 127.0.0.1:11000"
probe send 11000 0101 20
# The discovery route prints the active interface again when it takes the request.
for ((i = 0; i < 30; i++)); do
  [ "$(grep -c '^active eth=' "$out")" -ge 2 ] && break
  sleep 0.1
done
tail -n +"$((lines + 1))" "$out" | sed 's/^/   vesk| /'

echo "== broadcasts seen on port 11001 (announcement 01 07 ..., discovery reply 01 02 ...)"
wait "$listen_pid" || true
listen_pid=
grep -v '^listening$' /tmp/replies | sed 's/^/   /' || echo "   (none)"
