# shellcheck shell=bash
# The simulated LAN: namespaces, the hub, the appliances' boot and their readiness.
#
# An appliance is started as
#   ip netns exec NAME-nasN unshare --mount --uts --pid --fork --kill-child ... stage
# where the stage (a bash function run through "bash -c") makes its mounts private to the
# appliance, mounts a procfs of the appliance's own PID namespace at /sim/proc, binds the few
# device files the shell needs, and enters the root with chroot as vesk-sim-init, without the
# capabilities to set the clock, reboot, load modules or touch raw devices. --kill-child ties the
# appliance's life to the unshare process, so killing that one process stops the appliance.

SIM_DROPPED_CAPS="-sys_time,-sys_boot,-sys_module,-sys_rawio,-sys_nice,-sys_resource,-wake_alarm"

# The in-namespace part of an appliance's start; runs as process 1 of the new PID namespace.
appliance_stage() {
  local root="$1" device
  set -e
  mount --make-rprivate /
  mount --bind "$root" "$root"
  mount -o remount,bind,nodev,nosuid "$root"
  mount -t proc -o nodev,nosuid,noexec proc "$root/sim/proc"
  # Kernel settings that are not namespaced stay out of reach, as in any container.
  for device in sys sysrq-trigger; do
    [ -e "$root/sim/proc/$device" ] || continue
    mount --bind "$root/sim/proc/$device" "$root/sim/proc/$device"
    mount -o remount,bind,ro "$root/sim/proc/$device"
  done
  for device in null zero random urandom tty; do
    mount --bind "/dev/$device" "$root/dev/$device"
  done
  hostname "$(head -n1 "$root/etc/hostname")"
  # A daemon built with the address sanitizer cannot run its leak check at exit in here (the
  # appliance's /proc has no task lists), and would report that as a failure, exit status 1.
  exec env -i PATH="$SIM_PATH" HOME=/ TERM=dumb ASAN_OPTIONS=detect_leaks=0 \
    setpriv --bounding-set "$SIM_DROPPED_CAPS" chroot "$root" /sbin/init
}

start_hub() {
  local dir="$1" name="$2" count="$3" speed="$4" pcap="$5" ports=() i
  ports+=("/run/netns/$(pc_netns "$name"),$SIM_PC_IFNAME,$(nas_mac "$name" 0),1000")
  for ((i = 1; i <= count; i++)); do
    ports+=("/run/netns/$(nas_netns "$name" "$i"),eth0,$(nas_mac "$name" "$i"),$speed")
  done
  local args=(--ready "$dir/hub.ready" --home "/run/netns/$(pc_netns "$name")")
  [ -n "$pcap" ] && args+=(--pcap "$pcap")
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

start_appliance() {
  local dir="$1" name="$2" index="$3" root="$1/nas$3/root"
  setsid ip netns exec "$(nas_netns "$name" "$index")" \
    unshare --mount --uts --pid --fork --kill-child --propagation private \
    bash -c "$(declare -f appliance_stage); SIM_PATH='$SIM_PATH' SIM_DROPPED_CAPS='$SIM_DROPPED_CAPS' appliance_stage '$root'" \
    </dev/null >"$dir/nas$index/stage.log" 2>&1 &
  echo $! >"$dir/nas$index/pid"
  disown $!
}

# True while the appliance's namespaces exist (its unshare process lives).
appliance_running() {
  local pid
  pid=$(cat "$1/nas$2/pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -q unshare "/proc/$pid/cmdline" 2>/dev/null
}

# Host PID of the appliance's process 1 (the child of its unshare process).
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

# True when the daemon ended once, or the boot has started it and process 1 has no child left.
daemon_ended() {
  local init
  # The start script notes every end of the daemon before it starts it again.
  grep -qs '^S60vesk: vesk (pid [0-9]*) ended' "$1/nas$2/root/sim/output.log" && return 0
  grep -q '^daemon ' "$1/nas$2/root/sim/boot.log" 2>/dev/null || return 1
  init=$(cat "$1/nas$2/pid" 2>/dev/null) || return 1
  init=$(awk '{ print $1 }' "/proc/$init/task/$init/children" 2>/dev/null)
  [ -n "$init" ] && [ -z "$(cat "/proc/$init/task/$init/children" 2>/dev/null)" ]
}

wait_daemon() {
  local dir="$1" name="$2" index="$3" deadline=$((SECONDS + 30))
  until daemon_bound "$name" "$index"; do
    if ! appliance_running "$dir" "$index" || daemon_ended "$dir" "$index" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      note "nas$index: the daemon did not bind UDP port 11000; its output:"
      tail -n 20 "$dir/nas$index/root/sim/output.log" >&2 || true
      tail -n 5 "$dir/nas$index/stage.log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

# Stops everything of simulation NAME, whatever state it is in: every process in its
# namespaces (the hub, the appliances' unshare processes and all they started, a listener),
# then the namespaces, then the state directory.
teardown() {
  local name="$1" keep="${2:-}" ns pid dir
  dir=$(state_dir "$name")
  for ns in $(sim_namespaces "$name"); do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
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

namespace_empty() { [ -z "$(ip netns pids "$1" 2>/dev/null)" ]; }
