#!/usr/bin/env bash
# The shared simulation library fails a test on a sanitizer report in any daemon's output. Tried
# on state directories laid out as vesk-sim keeps them, in a scratch folder: no simulation, no
# namespace, no root needed. Each case runs a small test script that sources the library and
# "brings down" its simulation (VESK_SIM is true(1) here), and checks that script's exit status.
set -uo pipefail
LIB="$(cd "$(dirname "$0")/../lib" && pwd)/sim.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# run_case WHAT EXPECTED_STATUS HOW NAS1_OUTPUT [NAS2_OUTPUT]: HOW is "finish" (the test ends
# with sim_finish), "exit" (it exits 0 without sim_finish) or "down" (sim_down, then sim_finish).
run_case() {
  local what="$1" expected="$2" how="$3" run="$WORK/run" status
  rm -rf "$run"
  mkdir -p "$run/sim1/nas1/root/sim" "$run/sim1/nas2/root/sim"
  printf '%b' "$4" >"$run/sim1/nas1/root/sim/output.log"
  printf '%b' "${5:-}" >"$run/sim1/nas2/root/sim/output.log"
  VESK_SIM_RUN_DIR="$run" VESK_SIM=true bash -c '
    source "$1"
    SIM_NAMES+=(sim1)
    pass "the test itself"
    case "$2" in
      finish) sim_finish ;;
      exit) exit 0 ;;
      down) sim_down sim1; sim_finish ;;
    esac' test "$LIB" "$how" >"$WORK/out" 2>&1
  status=$?
  if [ "$status" = "$expected" ]; then
    echo "ok: $what"
  else
    failures=$((failures + 1))
    echo "FAIL: $what: exit status $status, expected $expected; its output:"
    cat "$WORK/out"
  fi
}

clean='vesk version is 1.0.6.K3981 \nactive eth=eth0 \n'
asan='==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x6020\n    #0 0x4f in main\n'
ubsan='src/protocol/cell_list.cpp:80:7: runtime error: shift exponent 40 is too large\n'
leak='==12==ERROR: LeakSanitizer: detected memory leaks\n'

run_case "clean output passes" 0 finish "$clean" "$clean"
run_case "an AddressSanitizer report fails the test" 1 finish "$clean$asan"
run_case "a UBSan runtime error fails the test" 1 finish "$ubsan$clean"
run_case "a LeakSanitizer report fails the test" 1 finish "$leak"
run_case "a report of the second appliance fails the test" 1 finish "$clean" "$clean$asan"
run_case "a report seen as the simulation comes down (sim_down) fails the test" 1 down "$asan"
run_case "a report fails a test that exits 0 without sim_finish" 1 exit "$ubsan"
run_case "clean output, exit without sim_finish" 0 exit "$clean"

echo "$failures failed"
[ "$failures" = 0 ]
