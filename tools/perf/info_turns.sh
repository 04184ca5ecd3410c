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
for spec in "$@"; do [ -x "${spec#*=}" ] || die "no daemon at ${spec#*=}"; done

# InDatagrams and RcvbufErrors of the namespace PID lives in.
udp_counters() {
  awk '/^Udp:/ { if (!seen) { for (i = 1; i <= NF; i++) name[i] = $i; seen = 1; next }
                 for (i = 1; i <= NF; i++) v[name[i]] = $i; print v["InDatagrams"], v["RcvbufErrors"] }' \
    "/proc/$1/net/snmp"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "n/a" }'; }

for ((turn = 1; turn <= turns; turn++)); do
  for spec in "$@"; do
    label=${spec%%=*}
    daemon=${spec#*=}
    "$SIM" down --name "$NAME" >/dev/null 2>&1
    VESK_SIM_DAEMON="$daemon" "$SIM" up --name "$NAME" --appliances 1 >"$WORK/up.log" 2>&1 ||
      die "vesk-sim up failed: $(tail -5 "$WORK/up.log")"
    status=$("$SIM" status --name "$NAME" --json)
    pc=$(jq -r '.pc.namespace' <<<"$status")
    nas_ns=$(jq -r '.appliances[0].namespace' <<<"$status")
    mac=$(jq -r '.appliances[0].mac' <<<"$status" | tr -d ':')
    want=$(stat -L -c %i "/run/netns/$nas_ns")
    pid=""
    for p in /proc/[0-9]*; do
      [ "$(cat "$p/comm" 2>/dev/null)" = vesk ] || continue
      [ "$(stat -L -c %i "$p/ns/net" 2>/dev/null)" = "$want" ] && pid=${p#/proc/}
    done
    [ -n "$pid" ] || die "no vesk process in $nas_ns"
    info_hex=$("$PROBE" build 2 1 "$mac" 0102030405060708)
    for stream in 1 2; do
      ip netns exec "$pc" "$PROBE" listen 11001 5 >"$WORK/answers" 2>&1 &
      listener=$!
      sleep 0.3
      read -r in0 drop0 < <(udp_counters "$pid")
      ns0=$(awk '{ print $1 }' "/proc/$pid/schedstat")
      tick0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
      ip netns exec "$pc" "$PROBE" flood 192.0.2.11 5000 10000 "$info_hex" >/dev/null
      sleep 1
      ns1=$(awk '{ print $1 }' "/proc/$pid/schedstat")
      tick1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
      read -r in1 drop1 < <(udp_counters "$pid")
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
    echo "$label $(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status")" >>"$WORK/rss"
    strace -c -o "$WORK/strace.count" -p "$pid" 2>/dev/null &
    tracer=$!
    sleep 0.5
    ip netns exec "$pc" "$PROBE" flood 192.0.2.11 200 200 "$info_hex" >/dev/null
    sleep 1
    kill -INT "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    awk -v label="$label" '$NF == "sendto" || $NF == "sendmsg" { n += $4 } $NF == "write" { w = $4 }
                           $NF == "total" { t = $4 }
                           END { if (n > 0) printf "%s %.1f %.1f\n", label, t / n, w / n }' \
      "$WORK/strace.count" >>"$WORK/calls"
    "$SIM" down --name "$NAME" >/dev/null 2>&1
  done
done

echo
echo "| daemon | CPU per answer, µs (schedstat) | CPU per answer, µs (ticks) | system calls per answer (trace writes) | RssAnon after the streams (kB) |"
echo "|---|---|---|---|---|"
for spec in "$@"; do
  label=${spec%%=*}
  cpu_ns=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/cpu" | median)
  cpu_ticks=$(awk -v l="$label" '$1 == l { print $3 }' "$WORK/cpu" | median)
  calls=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/calls" | median)
  writes=$(awk -v l="$label" '$1 == l { print $3 }' "$WORK/calls" | median)
  all=$(awk -v l="$label" '$1 == l { printf "%s ", $2 }' "$WORK/cpu")
  rss=$(awk -v l="$label" '$1 == l { print $2 }' "$WORK/rss" | median)
  echo "| $label | $cpu_ns (of ${all% }) | $cpu_ticks | $calls ($writes) | $rss |"
done
