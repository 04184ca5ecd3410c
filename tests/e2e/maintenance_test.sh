#!/usr/bin/env bash
# vesk-setup format, install-firmware, self-update, clear-marker and factory-mac against two
# simulated appliances: nas1 an ordinary one, nas2 in factory mode.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks)
#                        \-- nas2 192.0.2.12 (factory mode)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2esetupmaint
sim_start "$NAME" --appliances 2 --profile two-disks --profile factory
MAC1=$(mac_of "$NAME" 192.0.2.11)
MAC2=$(mac_of "$NAME" 192.0.2.12)
ROOT1=$(sim_root "$NAME" 1)
boots() { sim_appliance "$NAME" "$1" boots; }
state() { sim_appliance "$NAME" "$1" state; }
daemon() { sim_appliance "$NAME" "$1" daemon; }
# What the appliance ran, less the "ps" of every discovery that resolves a target.
log_lines() { sim_log "$NAME" "$1" | grep -vc '^ps$' || true; }

# Credentials refused: one clear result, nothing done on the appliance.
before=$(log_lines 1)
setup_run "$NAME" format "$MAC1" --yes --password-file /dev/null
expect_eq "format with a wrong password exits 4" 4 "$RC"
expect_contains "format refusal" "format: credentials refused" "$OUT"
expect_eq "a refused format runs nothing" "$before" "$(log_lines 1)"

# No terminal to confirm on and no --yes: cancelled before anything is sent.
# setsid: no controlling terminal, also when the test itself runs in one.
RC=0
OUT=$(sim_exec "$NAME" pc setsid -w "$VESK_SETUP" format "$MAC1" --password-file "$PASSWORD_FILE" 2>&1) ||
  RC=$?
expect_eq "format without --yes and without terminal exits 6" 6 "$RC"
expect_contains "format without terminal says why" "give --yes" "$OUT"
expect_eq "a cancelled format runs nothing" "$before" "$(log_lines 1)"

# Format with the password from the environment: accepted, progress, then done.
RC=0
OUT=$(sim_exec "$NAME" pc env VESK_PASSWORD=qorvi "$VESK_SETUP" format "$MAC1" --yes 2>&1) || RC=$?
expect_eq "format exit status" 0 "$RC"
expect_contains "format accepted" "format: accepted by $MAC1" "$OUT"
expect_contains "format progress" "format running on $MAC1 ... 0 s" "$OUT"
expect_contains "format outcome" "format: done after" "$OUT"

# Clearing the marker is sent without confirmation from the appliance.
touch "$ROOT1/etc/vesk"
setup_run "$NAME" clear-marker "$MAC1"
expect_eq "clear-marker exit status" 0 "$RC"
expect_contains "clear-marker says it is not confirmed" "nor confirms it" "$OUT"
marker_gone() { [ ! -e "$ROOT1/etc/vesk" ]; }
sim_wait 5 marker_gone && pass "marker removed" || fail "marker removed"

# Self-update: the new daemon announces itself.
sim_exec "$NAME" nas1 cp /bin/vesk /tmp/vesk
setup_run "$NAME" self-update "$MAC1" --yes --password-file "$PASSWORD_FILE"
expect_eq "self-update exit status" 0 "$RC"
expect_contains "self-update outcome" "self-update: done" "$OUT"
expect_eq "the new daemon answers" "$MAC1" "$(mac_of "$NAME" 192.0.2.11)"

# Firmware install: done, then the appliance reboots.
"$VESK_SIM" package "$ROOT1/../firmware"
"$VESK_SIM" put nas1 --name "$NAME" "$ROOT1/../firmware" /tmp/firmware
boots_before=$(boots 1)
setup_run "$NAME" install-firmware 192.0.2.11 --yes --wait-ready --password-file "$PASSWORD_FILE"
expect_eq "install exit status" 0 "$RC"
expect_contains "install outcome" "firmware install: done after" "$OUT"
expect_contains "install waited for the reboot" "is ready again at 192.0.2.11" "$OUT"
[ "$(boots 1)" -gt "$boots_before" ] && pass "the appliance has rebooted by then" ||
  fail "the appliance has rebooted by then: boots $(boots 1), before $boots_before"

# A package that cannot be decrypted: the install fails (and the appliance reboots all the same).
sim_exec "$NAME" nas2 sh -c 'echo "not a package" >/tmp/firmware'
boots2_before=$(boots 2)
setup_run "$NAME" install-firmware "$MAC2" --yes --password-file "$PASSWORD_FILE"
expect_eq "failed install exits 3" 3 "$RC"
expect_contains "failed install outcome" "firmware install: failed after" "$OUT"
nas2_back() { [ "$(boots 2)" -gt "$boots2_before" ] && [ "$(daemon 2)" = "bound" ]; }
sim_wait 60 nas2_back && pass "nas2 back after its reboot" || fail "nas2 back after its reboot"

# Factory MAC: refused outside factory mode, written and confirmed in it.
setup_run "$NAME" factory-mac "$MAC1" 02:00:00:00:77:01 --yes --password-file "$PASSWORD_FILE"
expect_eq "factory-mac outside factory mode exits 3" 3 "$RC"
expect_contains "factory-mac outside factory mode" "not in factory mode" "$OUT"
setup_run "$NAME" factory-mac "$MAC2" 02:00:00:00:77:02 --yes --password-file "$PASSWORD_FILE"
expect_eq "factory-mac exit status" 0 "$RC"
expect_contains "factory-mac outcome" "02:00:00:00:77:02 written and confirmed" "$OUT"
expect_contains "boot loader variable written" "fw_setenv ethaddr 02:00:00:00:77:02" "$(sim_log "$NAME" 2)"
powered_off() { [ "$(state 2)" = "off" ]; }
sim_wait 30 powered_off && pass "appliance powered off" || fail "appliance powered off"

sim_finish
