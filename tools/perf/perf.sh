#!/usr/bin/env bash
# make perf: the daemon measured as a user's network would use it, side by side with two Debian
# discovery responders (wsdd2, minissdpd) in the same run, written as one Markdown table to
# PERFORMANCE.md. Needs root; it is not part of make test.
#
#   vesk:  the release daemon (build/release) in a vesk-sim appliance ("perf"); the PC namespace
#          sends. CPU from /proc/PID/stat, received and dropped datagrams from the appliance
#          namespace's /proc/net/snmp (read as /proc/PID/net/snmp).
#   peers: each in a namespace pair of its own, "vesk-perf-srv" and "vesk-perf-cli", joined by a
#          veth pair (192.0.2.101 and .102); the binaries come from `apt-get download` and
#          `dpkg-deb -x` into build/peers and are never installed (installing would start their
#          services on the host's own network).
#
# Every stream is bounded in count and time and sent from a namespace made here (daemon_probe
# flood refuses to send from the host's). Ratios are the claims; absolute times on a shared
# machine are noise, and the table says on which machine and when it was made.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$ROOT/build"
SIM="$BUILD/default/src/sim/vesk-sim"
PROBE="$BUILD/default/tests/daemon/daemon_probe"
DAEMON="$BUILD/release/src/vesk"
BENCH="$BUILD/perf/bench/vesk_bench"
PEERS="$BUILD/peers"
OUT="${VESK_PERF_OUT:-$ROOT/PERFORMANCE.md}"
NAME=perf
SRV=vesk-perf-srv
CLI=vesk-perf-cli
WORK=$(mktemp -d)
CLK_TCK=$(getconf CLK_TCK)
peer_pids=()

cleanup() {
  local pid
  for pid in "${peer_pids[@]+"${peer_pids[@]}"}"; do kill "$pid" 2>/dev/null; done
  "$SIM" down --name "$NAME" >/dev/null 2>&1
  ip netns del "$SRV" 2>/dev/null
  ip netns del "$CLI" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

die() { echo "perf: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root (network namespaces)"
for f in "$SIM" "$PROBE" "$DAEMON" "$BENCH"; do [ -x "$f" ] || die "missing $f (make perf builds it)"; done

# --- helpers ---------------------------------------------------------------------------------------
# shellcheck source=tools/perf/lib.sh
. "$ROOT/tools/perf/lib.sh"
hex_of() { printf '%b' "$1" | od -An -v -tx1 | tr -d ' \n'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
us_per() {  # ticks count -> microseconds per item
  awk -v t="$1" -v n="$2" -v hz="$CLK_TCK" 'BEGIN { if (n > 0) printf "%.1f", t * 1e6 / hz / n; else print "n/a" }'
}

# measure PID SENDER_NS ADDRESS PORT RATE COUNT HEX: sends the stream and sets M_CPU_US (CPU per
# received datagram, µs), M_RECEIVED, M_DROPPED (receive-buffer overflows), M_SENT (datagrams
# the namespace sent meanwhile: the answers).
measure() {
  local pid="$1" ns="$2" address="$3" port="$4" rate="$5" count="$6" hex="$7"
  local before after t0 t1
  before=$(udp_counters "$pid")
  t0=$(cpu_ticks "$pid")
  ip netns exec "$ns" "$PROBE" flood "$address" "$rate" "$count" "$hex" "$port" >/dev/null
  sleep 1  # the queue drains
  t1=$(cpu_ticks "$pid")
  after=$(udp_counters "$pid")
  read -r b_in _ _ b_drop b_out <<<"$before"
  read -r a_in _ _ a_drop a_out <<<"$after"
  M_RECEIVED=$((a_in - b_in))
  M_DROPPED=$((a_drop - b_drop))
  M_SENT=$((a_out - b_out))
  M_CPU_US=$(us_per $((t1 - t0)) "$M_RECEIVED")
}

# The peers' namespace pair: "$SRV" (192.0.2.101, vp0) and "$CLI" (192.0.2.102, vp1), made afresh.
peer_namespaces() {
  ip netns del "$SRV" 2>/dev/null; ip netns del "$CLI" 2>/dev/null
  if ! ip netns add "$SRV" || ! ip netns add "$CLI"; then
    die "ip netns add failed"
  fi
  ip -n "$SRV" link add vp0 type veth peer name vp1 netns "$CLI"
  ip -n "$SRV" addr add 192.0.2.101/24 dev vp0
  ip -n "$CLI" addr add 192.0.2.102/24 dev vp1
  for ns in "$SRV" "$CLI"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$(ip -n "$ns" -o link | awk -F': ' '$2 ~ /^vp/ { sub(/@.*/, "", $2); print $2 }')" up
    ip -n "$ns" route add 224.0.0.0/4 dev "$(ip -n "$ns" -o link | awk -F': ' '$2 ~ /^vp/ { sub(/@.*/, "", $2); print $2 }')"
  done
}

# --- codec ratios (Google Benchmark, the appliance build's -Os) ------------------------------------
echo "perf: codec benchmark"
# The codec and its floor run in turns (random interleaving of 15 repetitions each), so a slower
# moment of this shared machine falls on both sides alike; the medians are compared. Three such
# runs; the table gives the median ratio and all three.
codec_full_runs=()
codec_typical_runs=()
bench_cpu() { jq -r --arg n "$1_median" '.benchmarks[] | select(.name == $n) | .cpu_time' "$WORK/bench.json"; }
for _ in 1 2 3; do
  nice -n 10 "$BENCH" --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$WORK/bench.json" 2>/dev/null ||
    die "benchmark failed"
  codec_full_runs+=("$(ratio "$(bench_cpu build_and_receive/full_request)" "$(bench_cpu md5_twice/full_request)")")
  codec_typical_runs+=("$(ratio "$(bench_cpu build_and_receive/typical_reply)" "$(bench_cpu md5_twice/typical_reply)")")
done
codec_full="$(printf '%s\n' "${codec_full_runs[@]}" | median) (median of ${codec_full_runs[*]})"
codec_typical="$(printf '%s\n' "${codec_typical_runs[@]}" | median) (median of ${codec_typical_runs[*]})"

# --- sizes ---------------------------------------------------------------------------------------------
strip -o "$WORK/vesk.amd64" "$DAEMON"
size_amd64=$(stat -c %s "$WORK/vesk.amd64")
arm_size() {  # arm_size PRESET TRIPLET: the stripped size of that ARM build, or n/a
  if [ -x "$BUILD/$1/src/vesk" ] && command -v "$2-strip" >/dev/null; then
    "$2-strip" -o "$WORK/vesk.$1" "$BUILD/$1/src/vesk" && stat -c %s "$WORK/vesk.$1"
  else
    echo n/a
  fi
}
size_armhf=$(arm_size arm-release arm-linux-gnueabihf)
size_armel=$(arm_size armel-release arm-linux-gnueabi)

# --- the peers, fetched and unpacked, never installed --------------------------------------------------
echo "perf: fetching wsdd2 and minissdpd"
mkdir -p "$PEERS"
(cd "$PEERS" && for p in wsdd2 minissdpd libnfnetlink0; do
   ls "${p}"_*.deb >/dev/null 2>&1 || apt-get download "$p" >/dev/null 2>&1 || exit 1
 done && for d in ./*.deb; do dpkg-deb -x "$d" root; done) || die "apt-get download failed"
WSDD2="$PEERS/root/usr/sbin/wsdd2"
MINISSDPD="$PEERS/root/usr/sbin/minissdpd"
PEER_LIBS="$PEERS/root/usr/lib/x86_64-linux-gnu"

# --- vesk in a simulated appliance ---------------------------------------------------------------------
echo "perf: vesk (release build) in vesk-sim"
up=$(perf_sim_up "$DAEMON") || exit 1
read -r PC mac vesk_pid <<<"$up"
key=0102030405060708
info_hex=$("$PROBE" build 2 1 "$mac" "$key")
bad_hex=$("$PROBE" build 2 1 "$mac" "$key" 3.0:admin --bad-checksum)
junk_hex=deadbeef
disc_hex=0101$(printf '%036d' 0)
rss_before=$(rss_anon "$vesk_pid")
total=0

# Junk side by side with wsdd2, which runs meanwhile in its own namespace pair: three streams
# each, taking turns, so that a change of the machine's load during the run meets both; the
# medians are compared.
peer_namespaces
ip netns exec "$SRV" "$WSDD2" -4 -u -w -i vp0 -H perf -N PERF -G WORKGROUP >"$WORK/wsdd2.junk.out" 2>&1 &
wsdd2_pid=$!
peer_pids+=("$wsdd2_pid")
for ((i = 0; i < 50; i++)); do
  ip netns exec "$SRV" ss -Huln "sport = :3702" | grep -q . && break
  sleep 0.1
done
vesk_junk_runs=(); wsdd2_junk_runs=(); vesk_junk_received=0; wsdd2_junk_received=0
for round in 1 2 3; do
  measure "$vesk_pid" "$PC" 192.0.2.11 11000 5000 20000 "$junk_hex"
  vesk_junk_runs+=("$M_CPU_US"); total=$((total + M_RECEIVED))
  vesk_junk_received=$((vesk_junk_received + M_RECEIVED))
  measure "$wsdd2_pid" "$CLI" 239.255.255.250 3702 5000 20000 "$junk_hex"
  wsdd2_junk_runs+=("$M_CPU_US"); wsdd2_junk_received=$((wsdd2_junk_received + M_RECEIVED))
  echo "perf: junk round $round: vesk ${vesk_junk_runs[-1]} µs, wsdd2 ${wsdd2_junk_runs[-1]} µs"
done
kill "$wsdd2_pid" 2>/dev/null
wait "$wsdd2_pid" 2>/dev/null
vesk_junk="$(printf '%s\n' "${vesk_junk_runs[@]}" | median) (median of ${vesk_junk_runs[*]}; $vesk_junk_received received)"
wsdd2_junk_side="$(printf '%s\n' "${wsdd2_junk_runs[@]}" | median) (median of ${wsdd2_junk_runs[*]}; $wsdd2_junk_received received)"
measure "$vesk_pid" "$PC" 192.0.2.11 11000 5000 20000 "$bad_hex"
vesk_bad="$M_CPU_US ($M_RECEIVED received)"; total=$((total + M_RECEIVED))

# Server information at rising rates: answers counted at the PC, overflows in the appliance.
vesk_rate_ok=0
for rate in 500 1000 2000 5000 10000; do
  ip netns exec "$PC" "$PROBE" listen 11001 6 >"$WORK/answers.$rate" 2>&1 &
  listener=$!
  sleep 0.3
  count=$((rate * 2))
  measure "$vesk_pid" "$PC" 192.0.2.11 11000 "$rate" "$count" "$info_hex"
  wait "$listener"
  answered=$(grep -c "bytes: 02 02 " "$WORK/answers.$rate")
  total=$((total + M_RECEIVED))
  echo "perf: server information at $rate/s: $answered of $count answered, $M_DROPPED overflowed, $M_CPU_US us CPU each"
  [ "$rate" = 5000 ] && { vesk_info_cpu=$M_CPU_US; vesk_info_5000="$answered of $count, $M_DROPPED overflowed"; }
  [ "$M_DROPPED" = 0 ] && [ "$answered" = "$count" ] && vesk_rate_ok=$rate
done
read -r info_calls info_writes < <(info_syscalls "$vesk_pid" "$PC" "$info_hex")
total=$((total + 200))
while [ "$total" -lt 100000 ]; do
  measure "$vesk_pid" "$PC" 192.0.2.11 11000 10000 20000 "$junk_hex"
  total=$((total + M_RECEIVED))
done
rss_after=$(rss_anon "$vesk_pid")

# Discovery round trip against the two shell commands it runs, timed alone in the appliance.
for i in $(seq 15); do
  ip netns exec "$PC" "$PROBE" ask 192.0.2.11 2 1 1 1 000000000000 0000000000000000 |
    sed -n 's/^first reply after \([0-9]*\) us$/\1/p'
  sleep 0.2
done | median >"$WORK/rtt"
rtt_us=$(cat "$WORK/rtt")
# The floor: 20 rounds of the two commands in the appliance, timed from the host, less the same
# shell started with nothing to do.
appliance_ns() {  # appliance_ns SCRIPT: nanoseconds that the appliance's shell took for it
  local t0 t1
  t0=$(date +%s%N)
  "$SIM" exec nas1 --name "$NAME" -- sh -c "$1" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $((t1 - t0))
}
# Each command through its own "sh -c", as system() and popen() run them.
rounds='for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do sh -c "hostname > /tmp/hostname"; sh -c "ps | grep [u]dhcpc | wc -l" >/dev/null; done'
floor_us=$(for i in $(seq 5); do
  busy=$(appliance_ns "$rounds")
  idle=$(appliance_ns ':')
  echo $(((busy - idle) / 20000))
done | median)
disc_ratio=$(ratio "$rtt_us" "$floor_us")

# Start-up to the first announcement: a second daemon started in the appliance (its port is
# shared through SO_REUSEADDR) while the PC waits for an announcement, less the time that
# vesk-sim exec takes to run nothing there, measured just before it in the same round; the median
# of nine such differences (exec alone swings by several milliseconds from round to round).
startups=()
execs=()
for i in 1 2 3 4 5 6 7 8 9; do
  t0=$(date +%s%N); "$SIM" exec nas1 --name "$NAME" -- true; t1=$(date +%s%N)
  exec_one=$(((t1 - t0) / 1000))
  execs+=("$exec_one")
  ip netns exec "$PC" "$PROBE" first 11001 10 >"$WORK/first" 2>&1 &
  first_pid=$!
  sleep 0.3
  t0=$(date +%s%N)
  "$SIM" exec nas1 --name "$NAME" -- /usr/sbin/vesk >/dev/null 2>&1 &
  second=$!
  wait "$first_pid"
  t1=$(sed -n 's/^first //p' "$WORK/first")
  [ -n "$t1" ] && startups+=($(((t1 - t0) / 1000 - exec_one)))
  read -ra children <"/proc/$second/task/$second/children" 2>/dev/null || children=()
  for c in "${children[@]+"${children[@]}"}"; do kill "$c" 2>/dev/null; done
  kill "$second" 2>/dev/null
  wait "$second" 2>/dev/null
  sleep 0.3
done
startup_ms=$(printf '%s\n' "${startups[@]+"${startups[@]}"}" | median |
  awk '{ if ($1 != "n/a") printf "%.1f", $1 / 1000; else print "n/a" }')
exec_ms=$(printf '%s\n' "${execs[@]}" | median | awk '{ printf "%.1f", $1 / 1000 }')

# The discovery budget: 1,000 discoveries a second for 5 s; server information meanwhile.
ip netns exec "$PC" "$PROBE" listen 11001 8 >"$WORK/flood.answers" 2>&1 &
listener=$!
sleep 0.3
ip netns exec "$PC" "$PROBE" flood 192.0.2.11 1000 5000 "$disc_hex" >"$WORK/flood" 2>&1 &
flooder=$!
sleep 1
flood_info_us=$(ip netns exec "$PC" "$PROBE" ask 192.0.2.11 3 1 2 1 "$mac" "$key" |
  sed -n 's/^first reply after \([0-9]*\) us$/\1/p')
wait "$flooder"
wait "$listener"
flood_ms=$(sed -n 's/^flood [0-9]* of [0-9]* in \([0-9]*\) ms$/\1/p' "$WORK/flood")
flood_answers=$(grep -c "bytes: 01 02 " "$WORK/flood.answers")
flood_rate=$(awk -v n="$flood_answers" -v ms="${flood_ms:-0}" 'BEGIN { if (ms > 0) printf "%.1f", n * 1000 / ms; else print "n/a" }')
"$SIM" down --name "$NAME" >/dev/null 2>&1

# --- the peers, each in a namespace pair of its own -----------------------------------------------------

# rate_ladder PID SENDER_NS ADDRESS PORT HEX: the request stream at 500 to 10,000 a second for
# 2 s each; sets L_RATE, the highest rate at which every request was answered (one datagram sent
# by the responder's namespace for each) and none overflowed the socket buffer, 0 when none was.
rate_ladder() {
  local rate count
  L_RATE=0
  for rate in 500 1000 2000 5000 10000; do
    count=$((rate * 2))
    measure "$1" "$2" "$3" "$4" "$rate" "$count" "$5"
    echo "perf:   at $rate/s: $M_SENT answers to $count, $M_DROPPED overflowed"
    [ "$M_DROPPED" = 0 ] && [ "$M_SENT" -ge "$count" ] && L_RATE=$rate
  done
}

# run_peer LABEL PORT UNANSWERED_TEXT ANSWERED_TEXT PIDFILE COMMAND...: sets P_JUNK,
# P_UNANSWERED, P_RSS_BEFORE, P_RSS_AFTER and P_RATE. A responder that forks itself off, as its
# service starts it, is found by its PIDFILE ("-" for one that stays in the foreground).
run_peer() {
  local label="$1" port="$2" text="$3" answered="$4" pidfile="$5"
  shift 5
  peer_namespaces
  ip netns exec "$SRV" "$@" >"$WORK/$label.out" 2>&1 &
  local pid=$!
  peer_pids+=("$pid")
  local i
  for ((i = 0; i < 50; i++)); do
    ip netns exec "$SRV" ss -Huln "sport = :$port" | grep -q . && break
    sleep 0.1
  done
  if [ "$pidfile" != - ]; then
    wait "$pid" 2>/dev/null  # the starter returns once the daemon has forked
    pid=$(cat "$pidfile" 2>/dev/null)
    [ -n "$pid" ] || die "$label wrote no pid file"
    peer_pids+=("$pid")
  fi
  if declare -F "peer_ready_$label" >/dev/null; then
    "peer_ready_$label"
  fi
  P_RSS_BEFORE=$(rss_anon "$pid")
  # To the discovery group, where the peers listen (239.255.255.250 for both protocols).
  measure "$pid" "$CLI" 239.255.255.250 "$port" 5000 20000 "$junk_hex"
  P_JUNK=$M_CPU_US
  P_JUNK_RECEIVED=$M_RECEIVED
  local unanswered_hex
  unanswered_hex=$(hex_of "$text")
  measure "$pid" "$CLI" 239.255.255.250 "$port" 5000 20000 "$unanswered_hex"
  P_UNANSWERED=$M_CPU_US
  P_UNANSWERED_RECEIVED=$M_RECEIVED
  measure "$pid" "$CLI" 239.255.255.250 "$port" 10000 60000 "$junk_hex"
  P_RSS_AFTER=$(rss_anon "$pid")
  P_RATE=n/a
  if [ -n "$answered" ]; then
    rate_ladder "$pid" "$CLI" 239.255.255.250 "$port" "$(hex_of "$answered")"
    P_RATE="$L_RATE/s"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

echo "perf: wsdd2"
probe_xml='<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:x="urn:example-org"><soap:Header><wsa:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To><wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action><wsa:MessageID>urn:uuid:00000000-0000-0000-0000-000000000001</wsa:MessageID></soap:Header><soap:Body><wsd:Probe><wsd:Types>x:NothingHere</wsd:Types></wsd:Probe></soap:Body></soap:Envelope>'
# A probe for devices of any kind, which wsdd2 answers (its own host).
probe_any_xml=${probe_xml/<wsd:Types>x:NothingHere<\/wsd:Types>/}
# wsdd2 runs with the options its service leaves to smbd's configuration given on the command
# line (names, workgroup), on IPv4 UDP of the one interface; no debug output (-d) or -L.
run_peer wsdd2 3702 "$probe_xml" "$probe_any_xml" - "$WSDD2" -4 -u -w -i vp0 -H perf -N PERF \
  -G WORKGROUP
wsdd2_junk=$wsdd2_junk_side; wsdd2_unanswered="$P_UNANSWERED ($P_UNANSWERED_RECEIVED received)"; wsdd2_rss="$P_RSS_BEFORE / $P_RSS_AFTER"; wsdd2_rate=$P_RATE

echo "perf: minissdpd"
msearch='M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\nST: urn:example-org:device:NothingHere:1\r\n\r\n'
msearch_known='M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 1\r\nST: urn:example-org:device:Perf:1\r\n\r\n'
# minissdpd answers only for the devices it knows: one is announced to it through its socket, as
# a local UPnP device would (request type 4: ST, USN, server, location, each after its length).
peer_ready_minissdpd() {
  python3 - "$WORK/minissdpd.sock" <<'PY' || die "minissdpd: the device could not be announced"
import socket, sys
fields = [b"urn:example-org:device:Perf:1", b"uuid:00000000-0000-0000-0000-00000000perf",
          b"perf/1.0 UPnP/1.1 perf/1.0", b"http://192.0.2.101:8080/perf.xml"]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(bytes([4]) + b"".join(bytes([len(f)]) + f for f in fields))
s.close()
PY
  sleep 0.2
}
# As its service starts it (/etc/default/minissdpd, the systemd wrapper): "-i INTERFACE" and no
# debug option; it forks itself off and writes its pid file. Its socket and pid file are this
# run's own. It logs through syslog: where /dev/log exists it is replaced, in a mount namespace of
# minissdpd's own, by a socket of this run that drops what it receives, so nothing reaches the
# host's log.
mini_cmd=(env LD_LIBRARY_PATH="$PEER_LIBS" "$MINISSDPD" -i vp0 -s "$WORK/minissdpd.sock"
          -p "$WORK/minissdpd.pid")
if [ -e /dev/log ]; then
  python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
while True:
    s.recv(65536)' "$WORK/log.sock" &
  peer_pids+=($!)
  for ((i = 0; i < 50; i++)); do [ -S "$WORK/log.sock" ] && break; sleep 0.1; done
  # shellcheck disable=SC2016  # $0 and $@ are the inner shell's
  mini_cmd=(unshare --mount sh -c 'mount --bind "$0" /dev/log && exec "$@"' "$WORK/log.sock"
            "${mini_cmd[@]}")
fi
run_peer minissdpd 1900 "$msearch" "$msearch_known" "$WORK/minissdpd.pid" "${mini_cmd[@]}"
mini_junk="$P_JUNK ($P_JUNK_RECEIVED received)"; mini_unanswered="$P_UNANSWERED ($P_UNANSWERED_RECEIVED received)"; mini_rss="$P_RSS_BEFORE / $P_RSS_AFTER"; mini_rate=$P_RATE
size_wsdd2=$(strip -o "$WORK/wsdd2" "$WSDD2" && stat -c %s "$WORK/wsdd2")
size_mini=$(strip -o "$WORK/minissdpd" "$MINISSDPD" && stat -c %s "$WORK/minissdpd")

# --- the table -------------------------------------------------------------------------------------------
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "# Performance"
  echo
  echo "Made by \`make perf\` on $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), ${cpu_model:-unknown CPU},"
  echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end. The daemon is the"
  echo "release build in a vesk-sim appliance; wsdd2 and minissdpd are Debian 12's binaries, each in a"
  echo "network namespace of its own, started as their services start them: minissdpd with \`-i\` and no"
  echo "debug option (it forks and logs through syslog), wsdd2 on IPv4 UDP of one interface with the names"
  echo "its service takes from smbd given on the command line. CPU per datagram is the process's CPU time"
  echo "(\`/proc/PID/stat\`) over the datagrams its namespace received (\`/proc/net/snmp\`). A rate is"
  echo "answered in full when every request of a 2 s stream got its answer (vesk: counted at the PC;"
  echo "the peers: datagrams their namespace sent) and none overflowed the socket buffer; the peers are"
  echo "asked what they answer: wsdd2 a probe for any device, minissdpd a search for a device announced"
  echo "to it through its socket. Junk CPU of vesk and wsdd2 is measured in turns, three streams of"
  echo "20,000 datagrams each, and the medians compared; so are the codec and its MD5 floor, in 15"
  echo "interleaved repetitions each. On a shared machine the absolute times are noise; compare within"
  echo "a row."
  echo
  echo "| measure | vesk | wsdd2 | minissdpd |"
  echo "|---|---|---|---|"
  echo "| stripped size, amd64 (bytes) | $size_amd64 | $size_wsdd2 | $size_mini |"
  echo "| stripped size, ARM armhf / armel (bytes) | $size_armhf / $size_armel | | |"
  echo "| CPU per junk datagram (µs) | $vesk_junk | $wsdd2_junk | $mini_junk |"
  echo "| CPU per well-formed request not answered (µs) | $vesk_bad | $wsdd2_unanswered | $mini_unanswered |"
  echo "| RssAnon before / after 100,000 datagrams (kB) | $rss_before / $rss_after | $wsdd2_rss | $mini_rss |"
  echo "| server information: CPU per answer at 5,000/s (µs) | $vesk_info_cpu | | |"
  echo "| server information: system calls per answer (of them trace lines written) | $info_calls ($info_writes) | | |"
  echo "| server information at 5,000/s for 2 s | $vesk_info_5000 | | |"
  echo "| highest rate answered in full, no overflow (of 500 to 10,000/s) | $vesk_rate_ok/s | $wsdd2_rate | $mini_rate |"
  echo "| discovery round trip at the PC / its two shell commands alone | $disc_ratio ($rtt_us µs / $floor_us µs) | | |"
  echo "| start-up to first announcement at the PC (ms): median of launch less vesk-sim exec in the same round (exec median $exec_ms ms) | $startup_ms | | |"
  echo "| discovery answers a second during 1,000 discoveries a second (budget 10) | $flood_rate | | |"
  echo "| server information answered during that flood after (µs) | ${flood_info_us:-no answer} | | |"
  echo "| codec: build + receive / two MD5 digests, full 1,024-byte request | $codec_full | | |"
  echo "| codec: build + receive / two MD5 digests, typical reply | $codec_typical | | |"
} >"$OUT"
cat "$OUT"
