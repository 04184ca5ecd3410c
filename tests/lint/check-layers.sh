#!/usr/bin/env bash
# The daemon's layers depend one way: core -> handlers -> (actions -> sysinfo) -> platform, with
# protocol beside them, pure, and common (bounded text helpers) beneath them all. A layer includes only itself and the layers it may use; core alone
# sees them all. Prints the offending includes and fails when there are any.
set -euo pipefail
src="${1:?usage: check-layers.sh SRC_DIR}"
declare -A allowed=(
  [common]="common"
  [platform]="platform"
  [protocol]="protocol"
  [sysinfo]="sysinfo platform common"
  [actions]="actions sysinfo platform common"
  [handlers]="handlers protocol actions sysinfo platform common"
)
bad=""
for layer in "${!allowed[@]}"; do
  for file in "$src/$layer"/*.h "$src/$layer"/*.cpp; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
      used=${line#*\"}
      used=${used%%/*}
      case " ${allowed[$layer]} " in
        *" $used "*) ;;
        *) bad+="${file#"$src"/}: $line"$'\n' ;;
      esac
    done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
  done
done
if [ -n "$bad" ]; then
  echo "includes against the direction of the layers:"
  printf '%s' "$bad"
  exit 1
fi
echo "layer check: every include follows the direction of the layers"
