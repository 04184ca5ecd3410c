# shellcheck shell=bash
# The sub-commands of vesk-sim: up, down, status, exec, log/output and package.

cmd_up() {
  parse_name "$@"
  set -- "${REST_ARGS[@]+"${REST_ARGS[@]}"}"
  local count=1 speed=1000 pcap="" profiles=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --appliances) count="${2:-}"; shift 2 || die "--appliances needs a number" ;;
      --profile) profiles+=("${2:-}"); shift 2 || die "--profile needs a name or a directory" ;;
      --pcap) pcap="${2:-}"; shift 2 || die "--pcap needs a file" ;;
      --link-speed) speed="${2:-}"; shift 2 || die "--link-speed needs a number" ;;
      *) die "up: unknown option '$1'" ;;
    esac
  done
  [[ "$count" =~ ^[1-9][0-9]*$ ]] && [ "$count" -le 200 ] || die "--appliances must be 1 to 200"
  [[ "$speed" =~ ^[0-9]{1,6}$ ]] || die "--link-speed must be a number of Mb/s"
  [ ${#profiles[@]} -gt 0 ] || profiles=(two-disks)
  require_root
  require_tools

  local dir i profile_dirs=() names=()
  for ((i = 0; i < count; i++)); do
    local p="${profiles[$((i < ${#profiles[@]} ? i : ${#profiles[@]} - 1))]}"
    profile_dirs+=("$(profile_dir "$p")")
    names+=("$(basename "$p")")
  done
  if [ -n "$pcap" ]; then
    mkdir -p "$(dirname "$pcap")"
    pcap="$(cd "$(dirname "$pcap")" && pwd)/$(basename "$pcap")"
  fi

  dir=$(state_dir "$SIM_NAME")
  if [ -d "$dir" ] || [ -n "$(sim_namespaces "$SIM_NAME")" ]; then
    die "simulation '$SIM_NAME' is already up (vesk-sim down --name $SIM_NAME)"
  fi
  # From here on a failure at any step removes whatever was made.
  # shellcheck disable=SC2154  # status is set inside the trap's own text
  trap 'status=$?; if [ $status -ne 0 ]; then note "up failed; cleaning up"; teardown "$SIM_NAME"; fi' EXIT
  mkdir -p "$dir"
  {
    echo "APPLIANCES=$count"
    echo "LINK_SPEED=$speed"
    echo "PCAP=$pcap"
  } >"$dir/config"

  for ((i = 1; i <= count; i++)); do
    mkdir -p "$dir/nas$i"
    build_root "$dir/nas$i/root" "$i" "${profile_dirs[$((i - 1))]}" "$(nas_mac "$SIM_NAME" "$i")" \
      "$(nas_address "$i")"
    echo "${names[$((i - 1))]}" >"$dir/nas$i/profile"
  done

  ip netns add "$(pc_netns "$SIM_NAME")"
  for ((i = 1; i <= count; i++)); do ip netns add "$(nas_netns "$SIM_NAME" "$i")"; done
  start_hub "$dir" "$SIM_NAME" "$count" "$speed" "$pcap"
  setup_pc "$SIM_NAME"

  # Catch the start-up announcements on the PC side while the appliances boot.
  ip netns exec "$(pc_netns "$SIM_NAME")" "$VESK_SIM_BIN/vesk-sim-listen" \
    --count "$count" --timeout 60 >"$dir/announcements.log" 2>&1 &
  local listener=$!
  disown "$listener"
  wait_until 5 grep -qs listening "$dir/announcements.log" || true

  for ((i = 1; i <= count; i++)); do start_appliance "$dir" "$SIM_NAME" "$i"; done
  for ((i = 1; i <= count; i++)); do wait_daemon "$dir" "$SIM_NAME" "$i"; done
  # The announcement goes out right after the bind; give it a moment, but a daemon that sends
  # none does not hold up the simulation.
  wait_until 3 test "$(grep -c '^announcement' "$dir/announcements.log")" -ge "$count" || true
  kill "$listener" 2>/dev/null || true
  trap - EXIT

  print_table "$SIM_NAME"
}

print_table() {
  local name="$1" dir i count
  dir=$(state_dir "$name")
  count=$(awk -F= '$1 == "APPLIANCES" { print $2 }' "$dir/config")
  printf '%-10s %-16s %-18s %-13s %s\n' appliance namespace MAC address profile
  printf '%-10s %-16s %-18s %-13s %s\n' pc "$(pc_netns "$name")" "$(nas_mac "$name" 0)" \
    "$SIM_PC_ADDRESS" "-"
  for ((i = 1; i <= count; i++)); do
    printf '%-10s %-16s %-18s %-13s %s\n' "nas$i" "$(nas_netns "$name" "$i")" \
      "$(nas_mac "$name" "$i")" "$(nas_address "$i")" "$(cat "$dir/nas$i/profile")"
  done
}

cmd_down() {
  parse_name "$@"
  local keep=""
  case "${REST_ARGS[0]:-}" in
    --keep-state) keep=1 ;;
    "") ;;
    *) die "down: unknown option '${REST_ARGS[0]}'" ;;
  esac
  require_root
  teardown "$SIM_NAME" "$keep"
}

cmd_status() {
  parse_name "$@"
  local json="" dir count i appliances=()
  [ "${REST_ARGS[0]:-}" = "--json" ] && json=1
  [ -z "$json" ] || command -v jq >/dev/null 2>&1 || die "status --json needs jq (apt-get install jq)"
  require_root
  dir=$(state_dir "$SIM_NAME")
  [ -f "$dir/config" ] || die "simulation '$SIM_NAME' is not up"
  count=$(awk -F= '$1 == "APPLIANCES" { print $2 }' "$dir/config")
  local hub=down
  [ -f "$dir/hub.pid" ] && grep -q vesk-sim-hub "/proc/$(cat "$dir/hub.pid")/cmdline" 2>/dev/null && hub=up
  if [ -z "$json" ]; then
    echo "simulation $SIM_NAME: hub $hub, pc $(pc_netns "$SIM_NAME") $SIM_PC_ADDRESS"
    printf '%-8s %-16s %-18s %-13s %-10s %-8s %-7s %s\n' appliance namespace MAC address profile \
      state daemon boots
  fi
  for ((i = 1; i <= count; i++)); do
    local state=off daemon=down boots
    appliance_running "$dir" "$i" && state=on
    [ "$state" = on ] && daemon_bound "$SIM_NAME" "$i" && daemon=bound
    boots=$(grep -c '^boot ' "$dir/nas$i/root/sim/boot.log" 2>/dev/null || true)
    if [ -z "$json" ]; then
      printf '%-8s %-16s %-18s %-13s %-10s %-8s %-7s %s\n' "nas$i" "$(nas_netns "$SIM_NAME" "$i")" \
        "$(nas_mac "$SIM_NAME" "$i")" "$(nas_address "$i")" "$(cat "$dir/nas$i/profile")" \
        "$state" "$daemon" "${boots:-0}"
    else
      appliances+=("$(jq -cn --arg appliance "nas$i" --arg namespace "$(nas_netns "$SIM_NAME" "$i")" \
        --arg mac "$(nas_mac "$SIM_NAME" "$i")" --arg address "$(nas_address "$i")" \
        --arg profile "$(cat "$dir/nas$i/profile")" --arg state "$state" --arg daemon "$daemon" \
        --argjson boots "${boots:-0}" --arg root "$dir/nas$i/root" \
        '{appliance: $appliance, namespace: $namespace, mac: $mac, address: $address,
          profile: $profile, state: $state, daemon: $daemon, boots: $boots, root: $root}')")
    fi
  done
  if [ -n "$json" ]; then
    printf '%s\n' "${appliances[@]+"${appliances[@]}"}" |
      jq -cs --arg name "$SIM_NAME" --arg hub "$hub" --arg namespace "$(pc_netns "$SIM_NAME")" \
        --arg address "$SIM_PC_ADDRESS" \
        '{name: $name, hub: $hub, pc: {namespace: $namespace, address: $address}, appliances: .}'
  fi
}

# Resolves "pc" or "nasN" into SIM_TARGET_INDEX (0 for the PC).
parse_target() {
  case "$1" in
    pc) SIM_TARGET_INDEX=0 ;;
    nas[1-9] | nas[1-9][0-9] | nas[1-9][0-9][0-9]) SIM_TARGET_INDEX="${1#nas}" ;;
    *) die "unknown machine '$1' (pc, nas1, nas2, ...)" ;;
  esac
  local dir
  dir=$(state_dir "$SIM_NAME")
  [ -f "$dir/config" ] || die "simulation '$SIM_NAME' is not up"
  [ "$SIM_TARGET_INDEX" -eq 0 ] || [ -d "$dir/nas$SIM_TARGET_INDEX" ] ||
    die "simulation '$SIM_NAME' has no $1"
}

cmd_exec() {
  [ $# -gt 0 ] || die "usage: vesk-sim exec {pc|nasN} [--name NAME] -- CMD..."
  local target="$1"
  shift
  parse_name "$@"
  set -- "${REST_ARGS[@]+"${REST_ARGS[@]}"}"
  [ "${1:-}" = "--" ] && shift
  [ $# -gt 0 ] || die "exec: no command given"
  require_root
  parse_target "$target"
  if [ "$SIM_TARGET_INDEX" -eq 0 ]; then
    exec ip netns exec "$(pc_netns "$SIM_NAME")" "$@"
  fi
  local dir pid
  dir=$(state_dir "$SIM_NAME")
  pid=$(appliance_init_pid "$dir" "$SIM_TARGET_INDEX") || die "$target is powered off"
  # The command gets no more power than the appliance's own processes: without the capabilities
  # to set the host's clock, reboot or load modules (setpriv drops them from the bounding set
  # before nsenter runs). The appliance's dash starts the command, so a name is looked up on PATH
  # and reaches the stand-ins (BusyBox's env would run its own applets first).
  exec env -i PATH="$SIM_PATH" HOME=/ TERM="${TERM:-dumb}" \
    setpriv --bounding-set "$SIM_DROPPED_CAPS" \
    nsenter --target "$pid" --mount --uts --net --pid --root --wd /bin/sh -c 'exec "$@"' sh "$@"
}

cmd_file() {
  local file="$1"
  shift
  [ $# -gt 0 ] || die "usage: vesk-sim ${file%%.*} nasN [--name NAME]"
  local target="$1"
  shift
  parse_name "$@"
  parse_target "$target"
  [ "$SIM_TARGET_INDEX" -gt 0 ] || die "the PC has no ${file%.log}"
  cat "$(state_dir "$SIM_NAME")/nas$SIM_TARGET_INDEX/root/sim/$file"
}

# A firmware package for the appliance's des stand-in: a tar.gz holding upgrade/up.sh (which
# writes MESSAGE to /tmp/upgrade/message), wrapped in the stand-in's reversible format.
cmd_package() {
  local message="upgrade success" out=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --message) message="${2:-}"; shift 2 || die "--message needs a text" ;;
      -h | --help) echo "usage: vesk-sim package [--message TEXT] OUT"; return 0 ;;
      -*) die "package: unknown option $1 (usage: vesk-sim package [--message TEXT] OUT)" ;;
      *) [ -z "$out" ] || die "package: one OUT file only"; out="$1"; shift ;;
    esac
  done
  [ -n "$out" ] || die "usage: vesk-sim package [--message TEXT] OUT"
  local work
  work=$(mktemp -d)
  mkdir -p "$work/upgrade"
  printf '#!/bin/sh\n# Firmware upgrade script of a simulated package.\necho "%s" > /tmp/upgrade/message\n' \
    "$message" >"$work/upgrade/up.sh"
  chmod +x "$work/upgrade/up.sh"
  tar -czf "$work/upgrade.tar.gz" -C "$work" upgrade
  # The wrapping that /usr/bin/des of the appliance undoes: a header line naming the key, then
  # the archive in base64.
  { echo "vesk-sim package key=Q5172"; base64 "$work/upgrade.tar.gz"; } >"$out"
  rm -rf "$work"
}
