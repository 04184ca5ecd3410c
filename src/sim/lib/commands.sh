# shellcheck shell=bash
# The sub-commands of vesk-sim: up, down, list, status, exec, put, power-on, reboot, log/output,
# profiles and package.

# Every built-in profile with its one line from .about.
print_profiles() {
  local dir about
  for dir in "$VESK_SIM_SHARE"/profiles/*/; do
    about=$(head -n1 "$dir.about" 2>/dev/null || true)
    printf '  %-10s %s\n' "$(basename "$dir")" "$about"
  done
  echo "  A profile can also be a directory of your own: its files are laid over the appliance's"
  echo "  root (say proc/mdstat, etc/hostname), .parent names a profile to start from and .remove"
  echo "  lists paths to delete. Only plain files and directories; no links."
}

up_usage() {
  cat <<'EOF2'
usage: vesk-sim up [--name NAME] [--appliances N] [--profile P]... [--pcap FILE]
                   [--link-speed MBPS] [--log-cap BYTES]
  --name NAME        the simulation's name (default vesk); several can be up side by side
  --appliances N     1 to 200 appliances, nas1 to nasN, at 192.0.2.11 and up (default 1)
  --profile P        the profile of the next appliance; the last one given serves the rest
                     (default two-disks)
  --pcap FILE        capture every frame on the segment into FILE
  --link-speed MBPS  the link speed eth0 reports (default 1000)
  --log-cap BYTES    the most that each daemon's output.log and the capture may grow to, with a
                     k or M suffix if you like (default 16M for output.log, 64M for the capture)
profiles:
EOF2
  print_profiles
}

# A size in bytes, with an optional k or M.
parse_size() {
  case "$1" in
    [1-9]*[0-9]) [[ "$1" =~ ^[0-9]{1,12}$ ]] && echo "$1" ;;
    [1-9]*k) [[ "${1%k}" =~ ^[0-9]{1,9}$ ]] && echo $((${1%k} * 1024)) ;;
    [1-9]*M) [[ "${1%M}" =~ ^[0-9]{1,6}$ ]] && echo $((${1%M} * 1048576)) ;;
    *) return 1 ;;
  esac
}

cmd_up() {
  parse_name "$@"
  set -- "${REST_ARGS[@]+"${REST_ARGS[@]}"}"
  local count=1 speed=1000 pcap="" profiles=() log_cap=""
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help) up_usage; return 0 ;;
      --log-cap) log_cap=$(parse_size "${2:-}") || die "--log-cap needs a size (bytes, or with k or M)"; shift 2 ;;
      --appliances) count="${2:-}"; shift 2 || die "--appliances needs a number" ;;
      --profile) profiles+=("${2:-}"); shift 2 || die "--profile needs a name or a directory" ;;
      --pcap) pcap="${2:-}"; shift 2 || die "--pcap needs a file" ;;
      --link-speed) speed="${2:-}"; shift 2 || die "--link-speed needs a number" ;;
      *) die "up: unknown option '$1' (vesk-sim up --help)" ;;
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
    echo "LOG_CAP=$log_cap"
  } >"$dir/config"

  for ((i = 1; i <= count; i++)); do
    mkdir -p "$dir/nas$i"
    build_root "$dir/nas$i/root" "$i" "${profile_dirs[$((i - 1))]}" "$(nas_mac "$SIM_NAME" "$i")" \
      "$(nas_address "$i")" "$(nas_host_id "$SIM_NAME" "$i")"
    echo "${names[$((i - 1))]}" >"$dir/nas$i/profile"
  done

  # The PC's namespace first: "ip netns add" prepares /run/netns for the appliances' pins too.
  ip netns add "$(pc_netns "$SIM_NAME")"
  for ((i = 1; i <= count; i++)); do make_appliance_netns "$SIM_NAME" "$i"; done
  start_hub "$dir" "$SIM_NAME" "$count" "$speed" "$pcap" "$log_cap"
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
  local dir namespaces
  dir=$(state_dir "$SIM_NAME")
  namespaces=$(sim_namespaces "$SIM_NAME" | wc -l)
  if [ "$namespaces" -eq 0 ] && [ ! -e "$dir" ]; then
    echo "simulation $SIM_NAME was not up; nothing to do"
    return 0
  fi
  teardown "$SIM_NAME" "$keep"
  echo "simulation $SIM_NAME is down: stopped ${TEARDOWN_STOPPED:-0} processes, removed $namespaces network namespaces"
  if [ -n "$keep" ]; then
    echo "kept its state in $dir"
  else
    echo "removed its state $dir"
  fi
}

# The simulations that are up, from the kernel's namespaces and the state folders.
cmd_list() {
  [ $# -eq 0 ] || die "usage: vesk-sim list"
  require_root
  local names name dir count
  # Every part ends with status 0: a state folder without its config yet (a simulation coming
  # up at this moment) must not end the listing under errexit and pipefail.
  names=$( {
    ip netns list 2>/dev/null | awk '{ print $1 }' | sed -n 's/^\([a-z][a-z0-9-]*\)-pc$/\1/p' || true
    for dir in "$SIM_RUN_DIR"/*/; do
      if [ -f "$dir/config" ]; then basename "$dir"; fi
    done
  } | sort -u)
  if [ -z "$names" ]; then
    echo "no simulation is up"
    return 0
  fi
  printf '%-20s %-10s %s\n' name appliances on
  for name in $names; do
    dir=$(state_dir "$name")
    count=$(awk -F= '$1 == "APPLIANCES" { print $2 }' "$dir/config" 2>/dev/null || true)
    local on=0 i
    for ((i = 1; i <= ${count:-0}; i++)); do appliance_running "$dir" "$i" && on=$((on + 1)); done
    printf '%-20s %-10s %s\n' "$name" "${count:-?}" "$on"
  done
}

# The address that eth0 of appliance N has now (empty when it has none).
current_address() {
  { ip -n "$(nas_netns "$1" "$2")" -4 -o addr show dev eth0 2>/dev/null || true; } |
    awk '{ split($4, a, "/"); print a[1]; exit }'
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
  local hub=down capture=""
  [ -f "$dir/hub.pid" ] && grep -q vesk-sim-hub "/proc/$(cat "$dir/hub.pid")/cmdline" 2>/dev/null && hub=up
  grep -q 'reached its cap' "$dir/hub.log" 2>/dev/null && capture=", capture capped"
  if [ -z "$json" ]; then
    echo "simulation $SIM_NAME: hub $hub$capture, pc $(pc_netns "$SIM_NAME") $SIM_PC_ADDRESS"
    printf '%-8s %-16s %-18s %-15s %-10s %-8s %-7s %s\n' appliance namespace MAC address profile \
      state daemon boots
  fi
  for ((i = 1; i <= count; i++)); do
    local state=off daemon=down boots address
    appliance_running "$dir" "$i" && state=on
    [ "$state" = on ] && daemon_bound "$SIM_NAME" "$i" && daemon=bound
    boots=$(root_file "$dir/nas$i/root" sim/boot.log | grep -c '^boot ' || true)
    address=$(current_address "$SIM_NAME" "$i")
    if [ -z "$json" ]; then
      printf '%-8s %-16s %-18s %-15s %-10s %-8s %-7s %s\n' "nas$i" "$(nas_netns "$SIM_NAME" "$i")" \
        "$(nas_mac "$SIM_NAME" "$i")" "${address:--}" "$(cat "$dir/nas$i/profile")" \
        "$state" "$daemon" "${boots:-0}"
    else
      appliances+=("$(jq -cn --arg appliance "nas$i" --arg namespace "$(nas_netns "$SIM_NAME" "$i")" \
        --arg mac "$(nas_mac "$SIM_NAME" "$i")" --arg address "$address" \
        --arg first_address "$(nas_address "$i")" \
        --arg profile "$(cat "$dir/nas$i/profile")" --arg state "$state" --arg daemon "$daemon" \
        --argjson boots "${boots:-0}" --arg root "$dir/nas$i/root" \
        '{appliance: $appliance, namespace: $namespace, mac: $mac, address: $address,
          first_address: $first_address, profile: $profile, state: $state, daemon: $daemon,
          boots: $boots, root: $root}')")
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

# Runs a command on appliance SIM_TARGET_INDEX behind the appliance's own walls: as its root (an
# unprivileged host id), in all its namespaces, with its capabilities and no-new-privileges.
# The appliance's dash starts the command, so a name is looked up on PATH and reaches the
# stand-ins (BusyBox's env would run its own applets first).
exec_in_appliance() {
  local pid
  pid=$(appliance_init_pid "$(state_dir "$SIM_NAME")" "$SIM_TARGET_INDEX") ||
    die "nas$SIM_TARGET_INDEX is powered off (vesk-sim power-on nas$SIM_TARGET_INDEX)"
  env -i PATH="$SIM_PATH" HOME=/ TERM="${TERM:-dumb}" ASAN_OPTIONS=detect_leaks=0 \
    "$VESK_SIM_BIN/vesk-sim-wall" exec "$pid" /bin/sh -c 'exec "$@"' sh "$@"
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
  exec_in_appliance "$@"
}

# Copies a local file onto an appliance, with its permission bits. The appliance itself writes
# it (through exec), so the file is its root's and no link inside it can send the write out.
cmd_put() {
  local usage="usage: vesk-sim put nasN [--name NAME] LOCAL PATH"
  [ $# -gt 0 ] || die "$usage"
  local target="$1"
  shift
  parse_name "$@"
  [ ${#REST_ARGS[@]} -eq 2 ] || die "$usage"
  local local_file="${REST_ARGS[0]}" path="${REST_ARGS[1]}" mode
  [ -f "$local_file" ] && [ -r "$local_file" ] || die "put: cannot read the file $local_file"
  [[ "$path" == /* ]] || die "put: PATH must be absolute inside the appliance (say /tmp/firmware)"
  require_root
  parse_target "$target"
  [ "$SIM_TARGET_INDEX" -gt 0 ] || die "put: copies onto an appliance; the PC sees the host's files"
  mode=$(stat -c %a "$local_file")
  exec_in_appliance sh -c 'cat >"$1" && chmod "$2" "$1"' put "$path" "$mode" <"$local_file" ||
    die "put: could not write $path on $target"
}

# The arguments of a command that changes one appliance and takes nothing else: "COMMAND nasN
# [--name NAME]", run as root. Sets SIM_NAME and SIM_TARGET_INDEX; PC_REFUSAL is the message for
# the PC.
parse_one_appliance() {
  local usage="usage: vesk-sim $1 nasN [--name NAME]" pc_refusal="$2"
  shift 2
  [ $# -gt 0 ] || die "$usage"
  local target="$1"
  shift
  parse_name "$@"
  [ ${#REST_ARGS[@]} -eq 0 ] || die "$usage"
  require_root
  parse_target "$target"
  [ "$SIM_TARGET_INDEX" -gt 0 ] || die "$pc_refusal"
}

# Powers a stopped appliance on: a new boot in the network namespace and with the eth0 it had.
cmd_power_on() {
  parse_one_appliance power-on "power-on: the PC is always on" "$@"
  local target="nas$SIM_TARGET_INDEX" dir
  dir=$(state_dir "$SIM_NAME")
  ! appliance_running "$dir" "$SIM_TARGET_INDEX" || die "$target is already on"
  start_appliance "$dir" "$SIM_NAME" "$SIM_TARGET_INDEX"
  wait_daemon "$dir" "$SIM_NAME" "$SIM_TARGET_INDEX" || die "$target: powered on, but its daemon did not start"
  echo "$target is on; its daemon listens on UDP port 11000"
}

# Reboots a running appliance as its reboot command does: every process ends, a new boot.
cmd_reboot() {
  parse_one_appliance reboot "reboot: only an appliance can be rebooted" "$@"
  local target="nas$SIM_TARGET_INDEX" dir pid boots
  dir=$(state_dir "$SIM_NAME")
  pid=$(appliance_init_pid "$dir" "$SIM_TARGET_INDEX") || die "$target is powered off (vesk-sim power-on $target)"
  boots=$(root_file "$dir/nas$SIM_TARGET_INDEX/root" sim/boot.log | grep -c '^boot ' || true)
  kill -TERM "$pid"
  next_boot() {
    [ "$(root_file "$dir/nas$SIM_TARGET_INDEX/root" sim/boot.log | grep -c '^boot ')" -gt "$boots" ]
  }
  wait_until 20 next_boot || die "$target did not boot again"
  wait_daemon "$dir" "$SIM_NAME" "$SIM_TARGET_INDEX" || die "$target rebooted, but its daemon did not start"
  echo "$target rebooted; its daemon listens on UDP port 11000"
}

# log: the stand-ins' command log. By default without the "ps" lines (the daemon runs ps for
# every discovery and server information request); --all shows every line, --match REGEX only
# the lines that match.
cmd_log() {
  [ $# -gt 0 ] || die "usage: vesk-sim log nasN [--name NAME] [--all | --match REGEX]"
  local target="$1" filter=default pattern=""
  shift
  parse_name "$@"
  set -- "${REST_ARGS[@]+"${REST_ARGS[@]}"}"
  while [ $# -gt 0 ]; do
    case "$1" in
      --all) filter=all; shift ;;
      --match) pattern="${2:-}"; filter=match; shift 2 || die "--match needs a pattern" ;;
      *) die "log: unknown option '$1' (--all, --match REGEX)" ;;
    esac
  done
  parse_target "$target"
  [ "$SIM_TARGET_INDEX" -gt 0 ] || die "the PC has no command log"
  local root
  root="$(state_dir "$SIM_NAME")/nas$SIM_TARGET_INDEX/root"
  case "$filter" in
    all) root_file "$root" sim/commands.log ;;
    match) root_file "$root" sim/commands.log | grep -E -- "$pattern" || true ;;
    *) root_file "$root" sim/commands.log | grep -v -E '^ps( |$)' || true ;;
  esac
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
  root_file "$(state_dir "$SIM_NAME")/nas$SIM_TARGET_INDEX/root" "sim/$file"
}

# A firmware package for the appliance's des stand-in: a tar.gz holding upgrade/up.sh, wrapped in
# the stand-in's reversible format. up.sh writes its report to /tmp/upgrade/message; the
# appliance looks only at the first line, which says "upgrade success" (or, with --fail,
# "upgrade failed"); a --message TEXT follows on the next lines, exactly as given.
cmd_package() {
  local usage="usage: vesk-sim package [--message TEXT] [--fail] OUT"
  local status="upgrade success" message="" out=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --message) message="${2:-}"; shift 2 || die "--message needs a text" ;;
      --fail) status="upgrade failed"; shift ;;
      -h | --help) echo "$usage"; return 0 ;;
      -*) die "package: unknown option $1 ($usage)" ;;
      *) [ -z "$out" ] || die "package: one OUT file only"; out="$1"; shift ;;
    esac
  done
  [ -n "$out" ] || die "$usage"
  local work quoted
  work=$(mktemp -d)
  mkdir -p "$work/upgrade"
  # The report goes into up.sh as single-quoted shell words: nothing in it is ever run.
  quoted="'${status//\'/\'\\\'\'}'"
  [ -z "$message" ] || quoted="$quoted '${message//\'/\'\\\'\'}'"
  printf '#!/bin/sh\n# Firmware upgrade script of a simulated package.\nprintf '\''%%s\\n'\'' %s > /tmp/upgrade/message\n' \
    "$quoted" >"$work/upgrade/up.sh"
  chmod +x "$work/upgrade/up.sh"
  tar -czf "$work/upgrade.tar.gz" -C "$work" upgrade
  # The wrapping that /usr/bin/des of the appliance undoes: a header line naming the key, then
  # the archive in base64.
  { echo "vesk-sim package key=Q5172"; base64 "$work/upgrade.tar.gz"; } >"$out"
  rm -rf "$work"
}
