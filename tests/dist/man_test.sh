#!/usr/bin/env bash
# The manual pages render with groff at every warning level without a single warning, and each
# has the sections a reader looks for.
set -uo pipefail
groff="$1"
shift
failures=0
for page in "$@"; do
  warnings=$("$groff" -ww -man -Tutf8 -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page: $warnings"
    failures=$((failures + 1))
  fi
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" SECURITY "SEE ALSO"; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page" || {
      echo "FAIL: $page has no $section section"
      failures=$((failures + 1))
    }
  done
done
[ "$failures" -eq 0 ] && echo "ok: $# pages"
exit $((failures > 0))
