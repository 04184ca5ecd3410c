#!/usr/bin/env bash
# make fuzz-long: the long fuzz runs, not part of make test.
#
#   tools/fuzz-long.sh [libfuzzer|wire|all]     (all by default)
#
# libfuzzer: every libFuzzer target (built with clang, ASan+UBSan) runs VESK_FUZZ_SECONDS (300)
#   seconds against its checked-in corpus. New inputs are gathered in build/fuzz/long/NAME/new and
#   merged into the corpus with -merge=1, which keeps only inputs that reach new edges, so the
#   corpus stays small. A crash, leak or time-out is kept as a replay case in the corpus (its libFuzzer
#   name, crash-..., leak-..., timeout-...), where the ctest replay of every build runs it, and the
#   target is started again for the rest of its time.
# wire: the wire-level fuzz in vesk-sim (tests/e2e/wire_fuzz_test.sh) for VESK_FUZZ_SECONDS, first
#   against the ASan+UBSan daemon (every probe answered, no sanitizer report), then against the
#   size-optimised release daemon (private memory stays flat). Needs root, like vesk-sim.
#
# Everything runs under nice -n 10. The summary at the end gives, per target, the inputs run, the
# coverage (libFuzzer's cov: edges) at the start and the end, the inputs added to the corpus and the
# crashes kept.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly TOP=$PWD
readonly SECS="${VESK_FUZZ_SECONDS:-300}"
readonly PART="${1:-all}"
readonly JOBS="${JOBS:-$(nproc)}"
SUMMARY=()
FAILED=0

case "$PART" in libfuzzer | wire | all) ;; *) echo "usage: $0 [libfuzzer|wire|all]" >&2; exit 2 ;; esac

# run_target NAME CORPUS [FLAG...]: one libFuzzer target for SECS seconds, restarted after a crash.
run_target() {
  local name="$1" corpus="$2"
  shift 2
  local bin="$TOP/build/fuzz/tests/fuzz/fuzz_$name" work="$TOP/build/fuzz/long/$name"
  rm -rf "$work"
  mkdir -p "$work/new" "$work/crashes" "$work/tmp"
  local before_files end=$((SECONDS + SECS)) runs=0 log left
  before_files=$(find "$corpus" -maxdepth 1 -type f | wc -l)
  echo "== fuzz_$name: ${SECS} s over $corpus ($before_files inputs)"
  while left=$((end - SECONDS)) && [ "$left" -gt 5 ] && [ "$runs" -lt 20 ]; do
    runs=$((runs + 1))
    log="$work/run$runs.log"
    # The file fuzzers' platform root goes under TMPDIR, so it stays in the build tree.
    TMPDIR="$work/tmp" nice -n 10 "$bin" -max_total_time="$left" -timeout=10 -close_fd_mask=1 \
      -print_final_stats=1 -artifact_prefix="$work/crashes/" "$@" "$work/new" "$corpus" \
      >"$log" 2>&1 || true
    grep -q '^Done [0-9]* runs\|^#[0-9]*.*DONE' "$log" && break
    grep -E 'ERROR: |SUMMARY: |runtime error:' "$log" | head -n 5 || true
  done
  local execs=0 cov_start cov_end
  execs=$(cat "$work"/run*.log | awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
  cov_start=$(grep -m1 -o 'INITED cov: [0-9]*' "$work/run1.log" | grep -o '[0-9]*$' || echo "?")
  cov_end=$(grep -ho 'cov: [0-9]*' "$work"/run*.log | tail -n1 | grep -o '[0-9]*$' || echo "?")
  # Only inputs that reach new edges are kept (-use_counters=0: hit counts do not count).
  TMPDIR="$work/tmp" nice -n 10 "$bin" -merge=1 -use_counters=0 -timeout=10 -close_fd_mask=1 "$@" \
    "$corpus" "$work/new" >"$work/merge.log" 2>&1 || echo "fuzz_$name: merge failed, see $work/merge.log"
  local added crashes=0 file
  added=$(($(find "$corpus" -maxdepth 1 -type f | wc -l) - before_files))
  for file in "$work"/crashes/*; do
    [ -f "$file" ] || continue
    crashes=$((crashes + 1))
    cp "$file" "$corpus/"
    echo "fuzz_$name: kept ${file##*/} in $corpus"
  done
  [ "$crashes" = 0 ] || FAILED=1
  SUMMARY+=("$(printf '%-16s %6s s %10s runs  cov %5s -> %-5s  +%-4s corpus  %s crashes' \
    "fuzz_$name" "$SECS" "$execs" "$cov_start" "$cov_end" "$added" "$crashes")")
}

libfuzzer_part() {
  cmake --preset fuzz
  cmake --build --preset fuzz -j "$JOBS"
  run_target packet "$TOP/tests/fuzz/corpus" -max_len=1100
  local name
  for name in sysinfo actions handlers; do
    run_target "$name" "$TOP/tests/fuzz/corpus-$name" -max_len=4096 \
      -dict="$TOP/tests/fuzz/files.dict"
  done
}

wire_part() {
  [ "$(id -u)" = 0 ] || { echo "wire fuzz: needs root (vesk-sim); skipped"; return 0; }
  cmake --preset asan
  cmake --build --preset asan -j "$JOBS" --target vesk-sim wire_fuzz
  cmake --preset default
  cmake --build --preset default -j "$JOBS" --target vesk-sim wire_fuzz
  cmake --preset release
  cmake --build --preset release -j "$JOBS" --target vesk
  local status
  echo "== wire fuzz, ASan+UBSan daemon, ${SECS} s"
  status=0
  VESK_BUILD_DIR="$TOP/build/asan" VESK_WIRE_FUZZ_SECONDS="$SECS" VESK_WIRE_FUZZ_REQUESTS=1000000 \
    VESK_WIRE_FUZZ_SLOW=1 nice -n 10 bash tests/e2e/wire_fuzz_test.sh | tee build/wire-fuzz-asan.log ||
    status=$?
  [ "$status" = 0 ] || FAILED=1
  SUMMARY+=("wire (ASan+UBSan daemon): $(grep -h '^sent ' build/wire-fuzz-asan.log | tail -n1 |
    sed 's/:.*;/;/'), exit status $status")
  echo "== wire fuzz, release daemon, ${SECS} s"
  status=0
  VESK_BUILD_DIR="$TOP/build/default" VESK_SIM_DAEMON="$TOP/build/release/src/vesk" \
    VESK_WIRE_FUZZ_SECONDS="$SECS" VESK_WIRE_FUZZ_REQUESTS=1000000 \
    nice -n 10 bash tests/e2e/wire_fuzz_test.sh | tee build/wire-fuzz-release.log || status=$?
  [ "$status" = 0 ] || FAILED=1
  SUMMARY+=("wire (release daemon): $(grep -h '^sent \|^RssAnon' build/wire-fuzz-release.log |
    tail -n2 | sed 's/:.*;/;/' | tr '\n' ' ')exit status $status")
}

[ "$PART" = wire ] || libfuzzer_part
[ "$PART" = libfuzzer ] || wire_part
echo
echo "== fuzz-long summary"
printf '%s\n' "${SUMMARY[@]}"
exit "$FAILED"
