# shellcheck shell=sh disable=SC3043  # the appliance's sh (dash in the simulator) has local
# Helpers of the appliance's stand-in tools (sourced by each of them).
#
# Every stand-in appends its own argv to /sim/commands.log, then changes the simulated state the
# way the real tool would: the /proc fixture files (mdstat, partitions, swaps, mounts) and the
# files under /sim/state. Edits of shared files happen under one lock and land with a rename, so
# the daemon never reads half a file.

SIM_STATE=/sim/state
[ -f /sim/config ] && . /sim/config
: "${RESYNC_SECONDS:=4}"
: "${POST_CREATE_SECONDS:=8}"
: "${COMMANDS_LOG_CAP:=8388608}"

# The log stops at its cap (a flood of requests must not fill the host's /run): one line says
# so, and later commands still run, unlogged.
log_argv() {
  local size
  size=$(wc -c </sim/commands.log 2>/dev/null) || size=0
  if [ "${size:-0}" -lt "$COMMANDS_LOG_CAP" ]; then
    echo "${0##*/}${*:+ $*}" >>/sim/commands.log
  elif [ "$(tail -n 1 /sim/commands.log)" != "$LOG_FULL_LINE" ]; then
    echo "$LOG_FULL_LINE" >>/sim/commands.log
  fi
}
LOG_FULL_LINE="vesk-sim: commands.log is at its cap of $COMMANDS_LOG_CAP bytes; later commands are not logged"

sim_lock() {
  local tries=0
  until mkdir "$SIM_STATE/lock" 2>/dev/null; do
    tries=$((tries + 1))
    # A holder killed by a reboot leaves the lock behind; after five seconds it is stale.
    [ "$tries" -lt 100 ] || { rmdir "$SIM_STATE/lock" 2>/dev/null; tries=0; }
    sleep 0.05
  done
}

sim_unlock() { rmdir "$SIM_STATE/lock" 2>/dev/null || true; }

# Replaces FILE with the output of an awk program run over it (under the lock).
# Usage: edit_file FILE AWK_PROGRAM [awk -v assignments...]
edit_file() {
  local file="$1" program="$2"
  shift 2
  sim_lock
  [ -f "$file" ] || : >"$file"
  awk "$@" "$program" "$file" >"$file.new.$$" && mv "$file.new.$$" "$file"
  sim_unlock
}

# Blocks of a block device from /proc/partitions, empty when it is not listed.
device_blocks() {
  awk -v name="${1#/dev/}" '$4 == name { print $3 }' /proc/partitions
}

# True when /proc/mdstat lists the array (name like md11).
array_exists() {
  grep -q "^$1 : " /proc/mdstat 2>/dev/null
}
