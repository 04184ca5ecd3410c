# shellcheck shell=bash
# Shell library for end-to-end tests in the simulated appliance LAN (source it from bash).
#
#   source tests/lib/sim.sh
#   sim_require                      # skips the test (exit 77) unless root, tools and build exist
#   sim_up NAME [vesk-sim up options...]   # brings a LAN up; it comes down when the test exits
#   sim_start NAME [options...]      # sim_up, quietly; when the LAN does not come up, one failed
#                                    # check and the end of the test
#   sim_exec NAME {pc|nasN} CMD...   # runs a command inside that machine
#   sim_root NAME N                  # the root file system of appliance N, seen from the host
#   sim_wait LIMIT CMD...            # polls CMD until it succeeds, at most LIMIT seconds
#   sim_appliance NAME N FIELD       # a field of appliance N in "vesk-sim status --json" (mac,
#                                    # state, daemon, boots, ...), read with jq
#   sim_finish                       # checks_finish, after the sanitizer scan
#
# The checks that count (pass, fail, expect_*) and the test's own folder $TEST_TMP come from
# checks.sh, which this file sources.
#
# A sanitizer report in a daemon's output fails the test (see sim_scan_output).
#
# VESK_SIM names the vesk-sim program (default: the one of the build tree in VESK_BUILD_DIR, or
# build/default). Each test gives its simulation a NAME of its own, so tests run in parallel.

SIM_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=checks.sh
source "$SIM_LIB_DIR/checks.sh"
VESK_BUILD_DIR="${VESK_BUILD_DIR:-$(cd "$SIM_LIB_DIR/../.." && pwd)/build/default}"
VESK_SIM="${VESK_SIM:-$VESK_BUILD_DIR/src/sim/vesk-sim}"
SIM_RUN_DIR="${VESK_SIM_RUN_DIR:-/run/vesk-sim}"
SIM_NAMES=()

sim_skip() {
  echo "SKIP: $*"
  exit 77
}

sim_require() {
  [ "$(id -u)" -eq 0 ] || sim_skip "needs root"
  [ -x "$VESK_SIM" ] || sim_skip "no vesk-sim at $VESK_SIM"
  [ -x /bin/busybox ] || sim_skip "needs busybox-static"
  [ -c /dev/net/tun ] || sim_skip "needs /dev/net/tun"
  command -v jq >/dev/null || sim_skip "needs jq"
}

# A daemon built with the sanitizers prints its report on its output (and a UBSan report ends
# it). Every simulation's daemon output, all boots of every appliance, is scanned before the
# simulation comes down (sim_down, sim_finish, and on exit); a report is a failed check.
SIM_SANITIZER_PATTERN='ERROR: AddressSanitizer|runtime error:|LeakSanitizer'
SIM_SCANNED=" "

sim_scan_output() {
  local name="$1" log found=0
  [[ "$SIM_SCANNED" == *" $name "* ]] && return 0
  SIM_SCANNED+="$name "
  for log in "$SIM_RUN_DIR/$name"/nas*/root/sim/output.log; do
    [ -f "$log" ] || continue
    if grep -qE "$SIM_SANITIZER_PATTERN" "$log"; then
      found=1
      fail "sanitizer report in the daemon output of $name ${log#"$SIM_RUN_DIR/$name/"}:"
      grep -E -A 25 "$SIM_SANITIZER_PATTERN" "$log" | head -n 60
    fi
  done
  return "$found"
}

# Brings every simulation of this test down and removes the test's folder, whatever happened;
# runs on exit. A sanitizer report that no sim_finish counted turns a passing exit status into a
# failure.
sim_cleanup() {
  local status=$? name reported=0
  for name in "${SIM_NAMES[@]+"${SIM_NAMES[@]}"}"; do
    sim_scan_output "$name" || reported=1
    "$VESK_SIM" down --name "$name" >/dev/null 2>&1 || true
  done
  checks_cleanup
  if [ "$reported" = 1 ] && [ "$status" = 0 ]; then
    exit 1
  fi
}
trap sim_cleanup EXIT

sim_up() {
  local name="$1"
  shift
  SIM_NAMES+=("$name")
  # The name belongs to this test: whatever a killed earlier run left under it goes first.
  "$VESK_SIM" down --name "$name" >/dev/null 2>&1 || true
  # The hub and the appliances outlive "up": they get none of the descriptors above 2 that this
  # test inherited (a test runner's lock file or log), so a simulation left behind can never hold
  # them.
  (
    for fd in /proc/self/fd/*; do
      fd="${fd##*/}"
      [ "$fd" -gt 2 ] && [ "$fd" != 255 ] && eval "exec $fd>&-"
    done
    exec "$VESK_SIM" up --name "$name" "$@"
  )
}

sim_start() {
  if ! sim_up "$@" >/dev/null; then
    fail "simulation up"
    sim_finish
    exit
  fi
}

sim_down() {
  local status=0
  sim_scan_output "$1" || true
  "$VESK_SIM" down --name "$1" || status=$?
  SIM_SCANNED="${SIM_SCANNED/ $1 / }"  # the name may come up again, with new output
  return "$status"
}
sim_exec() {
  local name="$1" machine="$2"
  shift 2
  "$VESK_SIM" exec "$machine" --name "$name" -- "$@"
}
sim_root() { echo "$SIM_RUN_DIR/$1/nas$2/root"; }

sim_appliance() {
  "$VESK_SIM" status --name "$1" --json |
    jq -r --arg a "nas$2" --arg f "$3" '.appliances[] | select(.appliance == $a) | .[$f]'
}
sim_log() { "$VESK_SIM" log "nas$2" --name "$1" --all; }
sim_output() { "$VESK_SIM" output "nas$2" --name "$1"; }

sim_wait() {
  local limit="$1" deadline
  shift
  deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

sim_finish() {
  local name
  for name in "${SIM_NAMES[@]+"${SIM_NAMES[@]}"}"; do
    sim_scan_output "$name" || true
  done
  checks_finish
}
