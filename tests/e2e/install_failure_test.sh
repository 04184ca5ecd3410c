#!/usr/bin/env bash
# A firmware package whose upgrade script reports failure: the daemon looks at the message file
# until its limit of 105 seconds has passed, replies (0,1)=1 with (11,5)=2, and reboots the
# appliance all the same. Alone in its script, as the wait is long.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks)
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require

NAME=e2einstallfail
sim_start "$NAME" --appliances 1 --profile two-disks
MAC=$(sim_appliance "$NAME" 1 mac)
ROOT=$(sim_root "$NAME" 1)
boots() { grep -c '^boot ' "$ROOT/sim/boot.log"; }

"$VESK_SIM" package --fail --message "bad image" "$ROOT/../firmware"
"$VESK_SIM" put nas1 --name "$NAME" "$ROOT/../firmware" /tmp/firmware
out=$(ask "$NAME" 192.0.2.11 150 2 5 1 "$MAC" 0F1E2D3C4B5A6978 11.0=02 3.0:admin "3.1:$PASSWORD")
expect_eq "install: announcing reply, then failure" \
  "$(printf '%s\n' '2 cells: (0,1)=01 (11,5)=00' '2 cells: (0,1)=01 (11,5)=02')" \
  "$(reply_lines "$out" | sed 's/.*bytes, //')"
expect_eq "the package's script ran and reported" "$(printf 'upgrade failed\nbad image')" \
  "$(cat "$ROOT/tmp/upgrade/message" 2>&1)"
back() { [ "$(boots)" -ge 2 ] && "$VESK_SIM" status --name "$NAME" | grep -q ' bound '; }
sim_wait 60 back && pass "the appliance rebooted all the same" || fail "reboot after the failure"
expect_contains "the failure was traced" "Upgrade fail!!!" "$(sim_output "$NAME" 1)"
expect_contains "the reboot command ran" "reboot" "$(sim_log "$NAME" 1)"

sim_finish
