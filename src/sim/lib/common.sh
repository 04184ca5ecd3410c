# shellcheck shell=bash
# shellcheck disable=SC2034  # the settings here are read by the files that source this one
# Shared pieces of vesk-sim: messages, names of namespaces, addresses and the state directory.
# Sourced by vesk-sim; every function here is free of side effects on the host except the state
# directory under /run/vesk-sim.

SIM_RUN_DIR="${VESK_SIM_RUN_DIR:-/run/vesk-sim}"
SIM_SUBNET="192.0.2"
SIM_PC_ADDRESS="$SIM_SUBNET.1"
SIM_GATEWAY="$SIM_SUBNET.254"
SIM_PC_IFNAME="lan0"
SIM_DAEMON_PORT_HEX="2AF8"  # UDP 11000 as /proc/net/udp shows it
SIM_PATH="/bin:/sbin:/usr/bin:/usr/sbin:/app/bin"

die() {
  echo "vesk-sim: $*" >&2
  exit 1
}

note() { echo "vesk-sim: $*" >&2; }

require_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root (network, mount and PID namespaces); run it with sudo"
}

# One clear line for the first thing missing.
require_tools() {
  local tool
  for tool in ip awk tar chown; do
    command -v "$tool" >/dev/null 2>&1 || die "missing prerequisite: $tool (install iproute2, gawk or mawk, tar, coreutils)"
  done
  [ -x /bin/busybox ] && file_is_static /bin/busybox ||
    die "missing prerequisite: a static /bin/busybox (apt-get install busybox-static)"
  [ -x /bin/dash ] || die "missing prerequisite: /bin/dash (apt-get install dash)"
  [ -c /dev/net/tun ] || die "missing prerequisite: /dev/net/tun (load the tun module)"
  local helper
  for helper in vesk-sim-hub vesk-sim-init vesk-sim-wall vesk-sim-listen; do
    [ -x "$VESK_SIM_BIN/$helper" ] || die "missing $VESK_SIM_BIN/$helper: build the vesk-sim target first"
  done
  [ -x "$VESK_DAEMON" ] || die "missing daemon $VESK_DAEMON: build the vesk target first (make build)"
}

file_is_static() {
  # A static executable has no program interpreter.
  ! LC_ALL=C ldd "$1" >/dev/null 2>&1
}

valid_name() {
  [[ "$1" =~ ^[a-z][a-z0-9-]{0,19}$ && "$1" != *- ]]
}

state_dir() { echo "$SIM_RUN_DIR/$1"; }
pc_netns() { echo "$1-pc"; }
nas_netns() { echo "$1-nas$2"; }
nas_address() { echo "$SIM_SUBNET.$((10 + $1))"; }

name_salt() { printf '%s' "$1" | cksum | awk '{ print $1 % 256 }'; }

# 02:76:73:SS:00:NN, SS from the simulation's name so two simulations differ.
nas_mac() {
  printf '02:76:73:%02x:00:%02x\n' "$(name_salt "$1")" "$2"
}

# The unprivileged host id that root of appliance N is: 4096 ids per appliance, from
# 0x40000000 up, apart for every simulation name (by its salt) and appliance number.
nas_host_id() {
  echo $((0x40000000 + (($(name_salt "$1") << 8) | $2) * 4096))
}

# Prints the file PATH of an appliance's root; never follows a link that the appliance placed.
root_file() {
  "$VESK_SIM_BIN/vesk-sim-wall" cat "$1" "$2" 2>/dev/null
}

# The names of the namespaces that belong to simulation NAME, from the kernel's list (not from
# the state directory, which a crash may have lost).
sim_namespaces() {
  ip netns list 2>/dev/null | awk -v name="$1" '
    { ns = $1; if (ns == name "-pc" || ns ~ ("^" name "-nas[0-9]+$")) print ns }'
}

# Polls a command until it succeeds or the limit in seconds passes.
wait_until() {
  local limit="$1" deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Parses "--name NAME" out of the arguments; sets SIM_NAME and REST_ARGS.
parse_name() {
  SIM_NAME="vesk"
  REST_ARGS=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --name)
        [ $# -ge 2 ] || die "--name needs a value"
        SIM_NAME="$2"
        shift 2
        ;;
      --) REST_ARGS+=("$@"); break ;;
      *) REST_ARGS+=("$1"); shift ;;
    esac
  done
  valid_name "$SIM_NAME" || die "bad name '$SIM_NAME' (lower-case letters and digits, at most 19)"
}
