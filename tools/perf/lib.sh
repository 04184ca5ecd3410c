# Shared by make perf (perf.sh) and info_turns.sh: reading a process's CPU, memory and its
# namespace's UDP counters, bringing up the "perf" simulation with a given daemon, and counting
# the system calls of a server information answer. The caller sets SIM, PROBE, NAME and WORK and
# defines die (which, inside perf_sim_up's command substitution, ends that substitution only: the
# caller ends on its failure).
# shellcheck shell=bash

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "n/a" }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_anon() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }

# Udp counters of the namespace PID lives in: InDatagrams NoPorts InErrors RcvbufErrors
# OutDatagrams.
udp_counters() {
  awk '/^Udp:/ { if (!seen) { for (i = 1; i <= NF; i++) name[i] = $i; seen = 1; next }
                 for (i = 1; i <= NF; i++) v[name[i]] = $i;
                 print v["InDatagrams"], v["NoPorts"], v["InErrors"], v["RcvbufErrors"],
                       v["OutDatagrams"] }' \
    "/proc/$1/net/snmp"
}

# perf_sim_up DAEMON: the "perf" simulation made afresh with one appliance running DAEMON; prints
# the PC's namespace, the appliance's MAC in hex and the daemon's process (the one named vesk in
# the appliance's network namespace), on one line.
perf_sim_up() {
  local status nas_ns want p pid=""
  "$SIM" down --name "$NAME" >/dev/null 2>&1
  VESK_SIM_DAEMON="$1" "$SIM" up --name "$NAME" --appliances 1 >"$WORK/up.log" 2>&1 ||
    die "vesk-sim up failed: $(tail -5 "$WORK/up.log")"
  status=$("$SIM" status --name "$NAME" --json)
  nas_ns=$(jq -r '.appliances[0].namespace' <<<"$status")
  want=$(stat -L -c %i "/run/netns/$nas_ns")
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = vesk ] || continue
    [ "$(stat -L -c %i "$p/ns/net" 2>/dev/null)" = "$want" ] && pid=${p#/proc/}
  done
  [ -n "$pid" ] || die "no vesk process in $nas_ns"
  echo "$(jq -r '.pc.namespace' <<<"$status") $(jq -r '.appliances[0].mac' <<<"$status" | tr -d ':') $pid"
}

# info_syscalls PID PC HEX: the system calls of one server information answer, counted by strace
# while 200 requests (HEX) come in from the PC's namespace: prints the calls per answer and, of them, the
# writes (each trace line is one, standard output being line-buffered). The answers are the
# traced sends, one per answer (sendmsg out of the active interface; sendto when there is none).
info_syscalls() {
  local tracer
  strace -c -o "$WORK/strace.count" -p "$1" 2>/dev/null &
  tracer=$!
  sleep 0.5
  ip netns exec "$2" "$PROBE" flood 192.0.2.11 200 200 "$3" >/dev/null
  sleep 1
  kill -INT "$tracer" 2>/dev/null
  wait "$tracer" 2>/dev/null
  awk '$NF == "sendto" || $NF == "sendmsg" { n += $4 } $NF == "write" { w = $4 } $NF == "total" { t = $4 }
       END { if (n > 0) printf "%.1f %.1f\n", t / n, w / n; else print "n/a n/a" }' "$WORK/strace.count"
}
