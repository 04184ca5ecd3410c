# shellcheck shell=bash
# The bottom of the shell test library (source it from bash): checks that count, and a folder of
# the test's own. sim.sh builds the simulation helpers on it; tests without a simulation source
# this file alone.
#
#   pass WHAT / fail WHAT                       # one check passed / failed
#   expect_eq WHAT EXPECTED ACTUAL
#   expect_contains WHAT NEEDLE HAYSTACK / expect_not_contains WHAT NEEDLE HAYSTACK
#   expect_file_contains WHAT NEEDLE FILE
#   checks_finish                               # prints "N passed, M failed"; fails on any failure
#   $TEST_TMP                                   # removed when the test exits

CHECKS_COUNT=0
CHECKS_FAILED=0
TEST_TMP=$(mktemp -d)

checks_cleanup() { rm -rf "$TEST_TMP"; }
trap checks_cleanup EXIT

fail() {
  CHECKS_COUNT=$((CHECKS_COUNT + 1))
  CHECKS_FAILED=$((CHECKS_FAILED + 1))
  echo "FAIL: $*"
}

pass() {
  CHECKS_COUNT=$((CHECKS_COUNT + 1))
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

checks_finish() {
  echo "$((CHECKS_COUNT - CHECKS_FAILED)) passed, $CHECKS_FAILED failed"
  [ "$CHECKS_FAILED" -eq 0 ]
}
