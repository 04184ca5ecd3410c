#!/usr/bin/env bash
# Server information CPU per answer of two or more daemon builds side by side, in turns:
#
#   tools/perf/info_turns.sh TURNS LABEL=DAEMON [LABEL=DAEMON...]
#
# Each turn brings up a vesk-sim appliance ("perf") with each daemon in the order given, sends
# two streams of 10,000 server information requests at 5,000 a second from the PC namespace, and
# counts the daemon's system calls for 200 more (strace -c). CPU per answer is the process's CPU
# time (/proc/PID/schedstat, nanoseconds; /proc/PID/stat ticks as make perf reads them) over the
# requests its namespace received (/proc/net/snmp); RssAnon is read after the streams. Prints one
# line per stream, then the medians per daemon as a Markdown table. Needs root and the default build (vesk-sim, daemon_probe); run
# it under the simulation lock, niced, on a quiet machine: only ratios within one run count.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
SIM="$ROOT/build/default/src/sim/vesk-sim"
PROBE="$ROOT/build/default/tests/daemon/daemon_probe"
NAME=perf
WORK=$(mktemp -d)

cleanup() {
  "$SIM" down --name "$NAME" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

die() { echo "info_turns: $*" >&2; exit 1; }
[ "$#" -ge 2 ] || die "usage: info_turns.sh TURNS LABEL=DAEMON [LABEL=DAEMON...]"
[ "$(id -u)" = 0 ] || die "needs root (network namespaces)"
turns=$1
shift
for f in "$SIM" "$PROBE"; do [ -x "$f" ] || die "missing $f (cmake --build --preset default)"; done
for build in "$@"; do [ -x "${build#*=}" ] || die "no daemon at ${build#*=}"; done

# shellcheck source=tools/perf/lib.sh
. "$ROOT/tools/perf/lib.sh"

for ((turn = 1; turn <= turns; turn++)); do
  for build in "$@"; do
    label=${build%%=*}
    up=$(perf_sim_up "${build#*=}") || exit 1
    read -r PC mac vesk_pid <<<"$up"
    info_hex=$("$PROBE" build 2 1 "$mac" 0102030405060708)
    for stream in 1 2; do
      ip netns exec "$PC" "$PROBE" listen 11001 5 >"$WORK/answers" 2>&1 &
      listener=$!
      sleep 0.3
      read -r in0 _ _ drop0 _ < <(udp_counters "$vesk_pid")
      ns0=$(awk '{ print $1 }' "/proc/$vesk_pid/schedstat")
      tick0=$(cpu_ticks "$vesk_pid")
      ip netns exec "$PC" "$PROBE" flood 192.0.2.11 5000 10000 "$info_hex" >/dev/null
      sleep 1
      ns1=$(awk '{ print $1 }' "/proc/$vesk_pid/schedstat")
      tick1=$(cpu_ticks "$vesk_pid")
      read -r in1 _ _ drop1 _ < <(udp_counters "$vesk_pid")
      wait "$listener"
      answered=$(grep -c "bytes: 02 02 " "$WORK/answers")
      received=$((in1 - in0))
      line=$(awk -v ns=$((ns1 - ns0)) -v ticks=$((tick1 - tick0)) -v n="$received" \
        -v hz="$(getconf CLK_TCK)" \
        'BEGIN { if (n > 0) printf "%.1f %.1f", ns / 1000 / n, ticks * 1e6 / hz / n; else print "n/a n/a" }')
      echo "$label $line" >>"$WORK/cpu"
      echo "$label, turn $turn, stream $stream: ${line% *} µs per answer (schedstat), ${line#* } (ticks);" \
        "$received received, $answered answered, $((drop1 - drop0)) overflowed"
    done
    echo "$label $(rss_anon "$vesk_pid")" >>"$WORK/rss"
    echo "$label $(info_syscalls "$vesk_pid" "$PC" "$info_hex")" >>"$WORK/calls"
    "$SIM" down --name "$NAME" >/dev/null 2>&1
  done
done

echo
echo "| daemon | CPU per answer, µs (schedstat) | CPU per answer, µs (ticks) | system calls per answer (trace writes) | RssAnon after the streams (kB) |"
echo "|---|---|---|---|---|"
for build in "$@"; do
  label=${build%%=*}
  cpu_ns=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/cpu" | median)
  cpu_by_ticks=$(awk -v l="$label" '$1 == l { print $3 }' "$WORK/cpu" | median)
  calls=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/calls" | median)
  writes=$(awk -v l="$label" '$1 == l { print $3 }' "$WORK/calls" | median)
  all=$(awk -v l="$label" '$1 == l { printf "%s ", $2 }' "$WORK/cpu")
  rss=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/rss" | median)
  echo "| $label | $cpu_ns (of ${all% }) | $cpu_by_ticks | $calls ($writes) | $rss |"
done
