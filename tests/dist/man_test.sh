#!/usr/bin/env bash
# The manual pages render with groff at every warning level without a single warning, and each
# has the sections a reader looks for.
set -uo pipefail
groff="$1"
shift
# shellcheck source=../lib/checks.sh
source "$(dirname "$0")/../lib/checks.sh"
for page in "$@"; do
  expect_eq "$page renders without warnings" "" "$("$groff" -ww -man -Tutf8 -z "$page" 2>&1)"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" SECURITY "SEE ALSO"; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page" && pass "$page: $section" ||
      fail "$page has no $section section"
  done
done
checks_finish
