# shellcheck shell=bash
# The simulated LAN: namespaces, the hub, the appliances' boot and their readiness.
#
# Every appliance lives behind the walls that vesk-sim-wall raises: its own user namespace (its
# root is an unprivileged host id), a network namespace owned by that user namespace (made by
# "vesk-sim-wall netns" and pinned under /run/netns, so it and its eth0 outlast a power-off), and
# at each power-on fresh mount, PID, UTS and IPC namespaces, its root entered with pivot_root, a
# capability allow-list and no-new-privileges ("vesk-sim-wall boot"). Killing the boot process
# stops the appliance.

# The one place where an appliance is started: vesk-sim-wall boots /sbin/init (vesk-sim-init) of
# its root, which runs the start script and the daemon. Its environment is all the appliance's
# processes get. A daemon built with the address sanitizer cannot run its leak check at exit in
# here (the appliance's /proc has no task lists of the host), and would report that as a
# failure, exit status 1.
start_appliance() {
  local dir="$1" name="$2" index="$3" root="$1/nas$3/root" cap
  cap=$(awk -F= '$1 == "LOG_CAP" { print $2 }' "$dir/config")
  setsid env -i PATH="$SIM_PATH" HOME=/ TERM=dumb ASAN_OPTIONS=detect_leaks=0 \
    VESK_SIM_OUTPUT_CAP="${cap:-16777216}" \
    "$VESK_SIM_BIN/vesk-sim-wall" boot "/run/netns/$(nas_netns "$name" "$index")" "$root" \
    </dev/null >"$dir/nas$index/stage.log" 2>&1 &
  echo $! >"$dir/nas$index/pid"
  disown $!
}

# The appliance's user and network namespaces, made once per simulation.
make_appliance_netns() {
  local name="$1" index="$2"
  "$VESK_SIM_BIN/vesk-sim-wall" netns "/run/netns/$(nas_netns "$name" "$index")" \
    "$(nas_host_id "$name" "$index")"
}

start_hub() {
  local dir="$1" name="$2" count="$3" speed="$4" pcap="$5" cap="${6:-}" ports=() i
  ports+=("/run/netns/$(pc_netns "$name"),$SIM_PC_IFNAME,$(nas_mac "$name" 0),1000")
  for ((i = 1; i <= count; i++)); do
    ports+=("/run/netns/$(nas_netns "$name" "$i"),eth0,$(nas_mac "$name" "$i"),$speed")
  done
  local args=(--ready "$dir/hub.ready" --home "/run/netns/$(pc_netns "$name")")
  [ -n "$pcap" ] && args+=(--pcap "$pcap")
  [ -n "$cap" ] && args+=(--pcap-cap "$cap")
  setsid "$VESK_SIM_BIN/vesk-sim-hub" "${args[@]}" "${ports[@]}" </dev/null >"$dir/hub.log" 2>&1 &
  echo $! >"$dir/hub.pid"
  disown $!
  wait_until 10 test -s "$dir/hub.ready" || {
    cat "$dir/hub.log" >&2
    die "the hub did not create its ports"
  }
}

setup_pc() {
  local ns
  ns=$(pc_netns "$1")
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$SIM_PC_ADDRESS/24" dev "$SIM_PC_IFNAME"
  ip -n "$ns" route add default via "$SIM_GATEWAY" dev "$SIM_PC_IFNAME"
}

# True while the appliance is on (its boot process lives).
appliance_running() {
  local pid
  pid=$(cat "$1/nas$2/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q vesk-sim-wall "/proc/$pid/cmdline" 2>/dev/null
}

# Host PID of the appliance's process 1 (the child of its boot process).
appliance_init_pid() {
  local pid
  pid=$(cat "$1/nas$2/pid" 2>/dev/null) || return 1
  awk '{ print $1 }' "/proc/$pid/task/$pid/children" 2>/dev/null | grep . || return 1
}

# True when something in the appliance's namespace has bound UDP port 11000.
daemon_bound() {
  ip netns exec "$(nas_netns "$1" "$2")" cat /proc/net/udp 2>/dev/null |
    awk -v port=":$SIM_DAEMON_PORT_HEX" '$2 ~ port "$" { found = 1 } END { exit !found }'
}

# True when the daemon ended once in this boot: its start script notes every end of the daemon
# before it starts it again, and process 1 notes the end of the start script itself. (The
# kernel's list of a process's children is no witness: it may miss a child while it forks.)
daemon_ended() {
  root_file "$1/nas$2/root" sim/output.log | grep -qs '^S60vesk: vesk (pid [0-9]*) ended' && return 0
  root_file "$1/nas$2/root" sim/boot.log | awk '
    /^boot / { started = 0; ended = 0 }
    /^daemon / { started = 1 }
    /^(exit|killed) / { if (started) ended = 1 }
    END { exit !ended }'
}

wait_daemon() {
  local dir="$1" name="$2" index="$3" deadline=$((SECONDS + 30))
  until daemon_bound "$name" "$index"; do
    if ! appliance_running "$dir" "$index" || daemon_ended "$dir" "$index" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      note "nas$index: the daemon did not bind UDP port 11000; its output:"
      root_file "$dir/nas$index/root" sim/output.log | tail -n 20 >&2 || true
      tail -n 5 "$dir/nas$index/stage.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

# Stops everything of simulation NAME, whatever state it is in: every process in its
# namespaces (the hub, the appliances' boot processes and all they started, a listener),
# then the namespaces, then the state directory. TEARDOWN_STOPPED counts the processes ended.
teardown() {
  local name="$1" keep="${2:-}" ns pid dir
  dir=$(state_dir "$name")
  TEARDOWN_STOPPED=0
  # The appliances' boot processes first (each takes its appliance with it), found by their
  # command lines, so a lost state directory does not leave them behind.
  for pid in $(boot_processes "$name"); do
    kill -KILL "$pid" 2>/dev/null && TEARDOWN_STOPPED=$((TEARDOWN_STOPPED + 1))
  done
  boots_gone() { [ -z "$(boot_processes "$name")" ]; }
  wait_until 5 boots_gone || true
  for ns in $(sim_namespaces "$name"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null && TEARDOWN_STOPPED=$((TEARDOWN_STOPPED + 1))
    done
  done
  if [ -f "$dir/hub.pid" ]; then
    pid=$(cat "$dir/hub.pid")
    grep -q vesk-sim-hub "/proc/$pid/cmdline" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  fi
  for ns in $(sim_namespaces "$name"); do
    wait_until 5 namespace_empty "$ns" || true
    ip netns delete "$ns" 2>/dev/null || true
  done
  [ -n "$keep" ] || rm -rf "$dir"
}

# Host PIDs of the boot processes of simulation NAME's appliances (also one that env is still
# starting): an argument is the appliance's network namespace, another the boot helper.
boot_processes() {
  local file
  for file in $(grep -lsxzE -- "/run/netns/$1-nas[0-9]+" /proc/[0-9]*/cmdline); do
    tr '\0' '\n' <"$file" 2>/dev/null | grep -qx -- "$VESK_SIM_BIN/vesk-sim-wall" &&
      file="${file#/proc/}" && echo "${file%/cmdline}"
  done
  true
}

namespace_empty() { [ -z "$(ip netns pids "$1" 2>/dev/null)" ]; }
