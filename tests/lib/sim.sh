# shellcheck shell=bash
# Shell library for end-to-end tests in the simulated appliance LAN (source it from bash).
#
#   source tests/lib/sim.sh
#   sim_require                      # skips the test (exit 77) unless root, tools and build exist
#   sim_up NAME [vesk-sim up options...]   # brings a LAN up; it comes down when the test exits
#   sim_start NAME [options...]      # sim_up, quietly; when the LAN does not come up, one failed
#                                    # check and the end of the test
#   $SIM_TMP                         # a folder of the test's own, removed when the test exits
#   sim_exec NAME {pc|nasN} CMD...   # runs a command inside that machine
#   sim_root NAME N                  # the root file system of appliance N, seen from the host
#   sim_wait LIMIT CMD...            # polls CMD until it succeeds, at most LIMIT seconds
#   sim_appliance NAME N FIELD       # a field of appliance N in "vesk-sim status --json" (mac,
#                                    # state, daemon, boots, ...), read with jq
#   expect_eq / expect_contains / expect_file_contains / fail   # checks that count failures
#   sim_finish                       # prints the result line and exits with the right status
#
# A sanitizer report in a daemon's output fails the test (see sim_scan_output).
#
# VESK_SIM names the vesk-sim program (default: the one of the build tree in VESK_BUILD_DIR, or
# build/default). Each test gives its simulation a NAME of its own, so tests run in parallel.

SIM_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
VESK_BUILD_DIR="${VESK_BUILD_DIR:-$(cd "$SIM_LIB_DIR/../.." && pwd)/build/default}"
VESK_SIM="${VESK_SIM:-$VESK_BUILD_DIR/src/sim/vesk-sim}"
SIM_RUN_DIR="${VESK_SIM_RUN_DIR:-/run/vesk-sim}"
SIM_NAMES=()
SIM_CHECKS=0
SIM_FAILURES=0
SIM_TMP=$(mktemp -d)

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

# Brings every simulation of this test down and removes its temporary folder, whatever happened;
# runs on exit. A sanitizer report that no sim_finish counted turns a passing exit status into a
# failure.
sim_cleanup() {
  local status=$? name reported=0
  for name in "${SIM_NAMES[@]+"${SIM_NAMES[@]}"}"; do
    sim_scan_output "$name" || reported=1
    "$VESK_SIM" down --name "$name" >/dev/null 2>&1 || true
  done
  rm -rf "$SIM_TMP"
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

fail() {
  SIM_CHECKS=$((SIM_CHECKS + 1))
  SIM_FAILURES=$((SIM_FAILURES + 1))
  echo "FAIL: $*"
}

pass() {
  SIM_CHECKS=$((SIM_CHECKS + 1))
  echo "ok: $*"
}

expect_eq() {
  local what="$1" expected="$2" actual="$3"
  if [ "$expected" = "$actual" ]; then
    pass "$what"
  else
    fail "$what: expected [$expected], got [$actual]"
  fi
}

expect_contains() {
  local what="$1" needle="$2" haystack="$3"
  if [[ "$haystack" == *"$needle"* ]]; then
    pass "$what"
  else
    fail "$what: [$needle] not in [$haystack]"
  fi
}

expect_not_contains() {
  local what="$1" needle="$2" haystack="$3"
  if [[ "$haystack" != *"$needle"* ]]; then
    pass "$what"
  else
    fail "$what: [$needle] unexpectedly in [$haystack]"
  fi
}

expect_file_contains() {
  local what="$1" needle="$2" file="$3"
  if grep -qF -- "$needle" "$file" 2>/dev/null; then
    pass "$what"
  else
    fail "$what: [$needle] not in $file: $(head -c 600 "$file" 2>/dev/null)"
  fi
}

sim_finish() {
  local name
  for name in "${SIM_NAMES[@]+"${SIM_NAMES[@]}"}"; do
    sim_scan_output "$name" || true
  done
  echo "$((SIM_CHECKS - SIM_FAILURES)) passed, $SIM_FAILURES failed"
  [ "$SIM_FAILURES" -eq 0 ]
}
