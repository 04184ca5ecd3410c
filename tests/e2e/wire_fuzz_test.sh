#!/usr/bin/env bash
# Wire-level fuzzing: thousands of well-formed, correctly checksummed requests with random cells
# for every routed command, broadcast from the PC to the daemon of this build tree (an ASan+UBSan
# daemon in the asan tree).
#
#   PC 192.0.2.1 (wire_fuzz) --- hub --- nas1 192.0.2.11 (two disks, not in factory mode)
#
# Requests go to 255.255.255.255, so the appliance stays reachable whatever address a random
# setup request gives it; installs, self-updates, formats and RAID builds are left out (the
# fuzzer's header says why). Checked: every batch's probe is answered, the daemon is the same
# process at the end (no crash, no restart), no text reached a shell (no /tmp/fz on the
# appliance), no sanitizer report in its output (the shared library checks that when the
# simulation comes down), and, for a daemon without sanitizers, that its private memory (RssAnon)
# stays flat between a warm-up run and the end.
#
#   VESK_WIRE_FUZZ_REQUESTS (2000), VESK_WIRE_FUZZ_SECONDS (75), VESK_WIRE_FUZZ_SEED (random),
#   VESK_WIRE_FUZZ_SLOW (empty; 1 lets real formats and RAID builds through), VESK_WIRE_FUZZ_NAME
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
WIRE_FUZZ="${VESK_WIRE_FUZZ:-$VESK_BUILD_DIR/tests/fuzz/wire_fuzz}"
[ -x "$WIRE_FUZZ" ] || sim_skip "no wire_fuzz at $WIRE_FUZZ"

NAME="${VESK_WIRE_FUZZ_NAME:-e2ewirefuzz}"
REQUESTS="${VESK_WIRE_FUZZ_REQUESTS:-2000}"
LIMIT="${VESK_WIRE_FUZZ_SECONDS:-75}"
SEED="${VESK_WIRE_FUZZ_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
SLOW=()
[ -z "${VESK_WIRE_FUZZ_SLOW:-}" ] || SLOW=(--slow)
readonly WARM_UP=300  # requests, in at most 20 s
# Private memory may move by a few pages (stdio buffers, the allocator's bins); a leak of one cell
# list per request would be megabytes.
readonly RSS_SLACK_KB=256

sim_start "$NAME" --appliances 1 --profile two-disks
MAC=$(sim_appliance "$NAME" 1 mac | tr -d ':' | tr 'a-f' 'A-F')
ROOT=$(sim_root "$NAME" 1)

# The daemon's host PID: the process named vesk in the appliance's network namespace.
daemon_pid() {
  local pid
  for pid in $(ip netns pids "$NAME-nas1" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = vesk ] && echo "$pid" && return 0
  done
  return 1
}
rss_anon() { awk '$1 == "RssAnon:" { print $2 }' "/proc/$1/status" 2>/dev/null; }

pid=$(daemon_pid) || fail "no daemon process in the appliance"
sanitized=""
grep -q 'libasan' "/proc/$pid/maps" 2>/dev/null && sanitized=1
echo "seed $SEED (VESK_WIRE_FUZZ_SEED=$SEED reproduces this run), ${REQUESTS} requests," \
  "at most ${LIMIT} s${sanitized:+, ASan+UBSan daemon}"

out=$(sim_exec "$NAME" pc "$WIRE_FUZZ" "$NAME-pc" "$MAC" "$WARM_UP" "$SEED" 20 "${SLOW[@]}" 2>&1)
status=$?
printf '%s\n' "$out" | tail -n 20
if [ "$status" = 0 ]; then pass "warm-up: every probe answered"; else fail "warm-up (exit status $status)"; fi
diagnose() {  # what the appliance looks like after an unanswered probe
  echo "--- eth0 of the appliance"
  sim_exec "$NAME" nas1 ifconfig eth0 2>&1
  echo "--- the daemon's last lines"
  sim_output "$NAME" 1 | tail -n 15
}
[ "$status" = 1 ] && diagnose
before=$(rss_anon "$pid")

out=$(sim_exec "$NAME" pc "$WIRE_FUZZ" "$NAME-pc" "$MAC" "$REQUESTS" "$((SEED + 1))" "$LIMIT" "${SLOW[@]}" 2>&1)
status=$?
printf '%s\n' "$out" | tail -n 20
if [ "$status" = 0 ]; then pass "fuzz run: every probe answered"; else fail "fuzz run (exit status $status)"; fi
[ "$status" = 1 ] && diagnose
after=$(rss_anon "$pid")

expect_eq "the daemon is the same process (it never ended or restarted)" "$pid" "$(daemon_pid)"
if [ -e "$ROOT/tmp/fz" ]; then
  fail "a request text ran as a command: /tmp/fz exists on the appliance"
else
  pass "no request text reached a shell"
fi
if [ -z "$sanitized" ]; then
  echo "RssAnon ${before:-?} kB after the warm-up, ${after:-?} kB at the end"
  if [ -n "$before" ] && [ -n "$after" ] && [ "$((after - before))" -le "$RSS_SLACK_KB" ]; then
    pass "private memory stays flat"
  else
    fail "private memory grew from ${before:-?} kB to ${after:-?} kB"
  fi
fi
sim_finish
