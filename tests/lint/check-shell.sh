#!/usr/bin/env bash
# Every shell file of the project passes shellcheck at warning level (style notes are advice,
# not failures). A shell file is one ending in .sh, one whose first line starts a shell, or the
# simulator's script template; a check that does not apply to a line is disabled on that line
# with its reason.
set -euo pipefail
top="${1:?usage: check-shell.sh TOP_DIR}"
cd "$top"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  candidates=$(git ls-files)
else
  candidates=$(find . -path ./build -prune -o -type f -print | sed 's|^\./||')
fi
files=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  case "$f" in
    build/*) continue ;;
    *.sh | src/sim/vesk-sim.in) files+=("$f") ;;
    *) if head -n 1 "$f" | grep -qE '^#!(/usr/bin/env )?(/bin/|/usr/bin/)?(ba)?sh( |$)'; then
         files+=("$f")
       fi ;;
  esac
done <<<"$candidates"
[ "${#files[@]}" -gt 0 ] || { echo "shell check: no shell files found under $top" >&2; exit 1; }
shellcheck --severity=warning --format=gcc "${files[@]}"
echo "shell check: ${#files[@]} files clean"
