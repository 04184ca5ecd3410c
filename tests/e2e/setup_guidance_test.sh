#!/usr/bin/env bash
# vesk-setup where a command used to say "done" too soon or fail without a word: info says
# whether a unit is ready to use; create-raid asks first and refuses a second data volume;
# Ctrl-C during a RAID creation says what goes on; factory-mac refuses addresses that name no
# single machine; self-update says "done" only for a new daemon that answers; clear-marker says
# that the appliance checks no credentials for it. Each is checked on the appliance's own state.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two formatted disks, no data volume, short timings)
#                        |-- nas2 192.0.2.12 (factory mode)
#                        \-- nas3 192.0.2.13 (a RAID 1 data volume)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2eguidance
sim_start "$NAME" --appliances 3 --profile "$(dirname "$0")/profiles/raid-two-disks" \
  --profile factory --profile raid1
MAC1=$(mac_of "$NAME" 192.0.2.11)
MAC2=$(mac_of "$NAME" 192.0.2.12)
ROOT1=$(sim_root "$NAME" 1)
creates() { sim_log "$NAME" "$1" | grep -c '^mdadm --create /dev/md0' || true; }

# info names the unit and says whether it is ready to store files.
setup_run "$NAME" info "$MAC1"
expect_contains "info shows the address" "at 192.0.2.11" "$OUT"
expect_contains "info shows the host name" "host name NAS1" "$OUT"
expect_contains "a unit without data volume is not ready" "not ready" "$OUT"
setup_run "$NAME" info 192.0.2.13 --json
expect_contains "a unit with a data volume is ready" '"ready":true' "$OUT"
expect_not_contains "no third tray" '"tray":3' "$OUT"

# A second data volume is refused before anything is sent.
setup_run "$NAME" create-raid 192.0.2.13 1 --yes
expect_eq "create-raid over a data volume exits 3" 3 "$RC"
expect_contains "the refusal says why" "data volume already" "$OUT"
expect_eq "no mdadm --create on nas3" 0 "$(creates 3)"

# create-raid wipes partitions, so it asks first; without a terminal and --yes it stops.
RC=0
OUT=$(sim_exec "$NAME" pc setsid -w "$VESK_SETUP" create-raid "$MAC1" 1 2>&1) || RC=$?
expect_eq "create-raid without --yes and terminal exits 6" 6 "$RC"
expect_eq "a cancelled create-raid runs nothing" 0 "$(creates 1)"

# Ctrl-C while the appliance builds the volume: vesk-setup says what goes on, and it does.
RC=0
OUT=$(sim_exec "$NAME" pc timeout -s INT 4 "$VESK_SETUP" create-raid "$MAC1" 1 --yes 2>&1) || RC=$?
expect_contains "Ctrl-C says the creation goes on" "the RAID creation goes on on $MAC1" "$OUT"
expect_contains "Ctrl-C says how to check" "vesk-setup info $MAC1" "$OUT"
md0_built() { grep -q '^md0 : active raid1' "$ROOT1/proc/mdstat"; }
sim_wait 90 md0_built && pass "the volume was built all the same" || fail "md0 built"
ready() { sim_exec "$NAME" pc "$VESK_SETUP" info "$MAC1" --json 2>/dev/null | grep -q '"ready":true'; }
sim_wait 90 ready && pass "info then says ready" || fail "info says ready"

# factory-mac: addresses that no single machine may own are refused, nothing is written.
for bad in 00:00:00:00:00:00 FF:FF:FF:FF:FF:FF 01:00:5E:00:00:01; do
  setup_run "$NAME" factory-mac "$MAC2" "$bad" --yes --password-file "$PASSWORD_FILE"
  expect_eq "factory-mac $bad exits 2" 2 "$RC"
done
expect_eq "no fw_setenv ran" 0 "$(sim_log "$NAME" 2 | grep -c '^fw_setenv' || true)"
expect_eq "nas2 stays on" "$MAC2" "$(mac_of "$NAME" 192.0.2.12)"

# clear-marker: the appliance checks no credentials for it, and vesk-setup says so.
touch "$ROOT1/etc/vesk"
setup_run "$NAME" clear-marker "$MAC1" --password-file /dev/null
expect_eq "clear-marker exit status" 0 "$RC"
expect_contains "clear-marker says there is no credential check" "checks credentials" "$OUT"
marker_gone() { [ ! -e "$ROOT1/etc/vesk" ]; }
sim_wait 5 marker_gone && pass "marker removed with an empty password" || fail "marker removed"

# self-update without /tmp/vesk: never "done", and a refusal leaves the old daemon serving.
rm -f "$ROOT1/tmp/vesk"
setup_run "$NAME" self-update "$MAC1" --yes --password-file "$PASSWORD_FILE"
expect_not_contains "self-update without /tmp/vesk is not done" "self-update: done" "$OUT"
if [ "$RC" = 4 ]; then
  expect_eq "after a refused self-update nas1 still answers" "$MAC1" "$(mac_of "$NAME" 192.0.2.11)"
else
  expect_eq "self-update without /tmp/vesk fails" 3 "$RC"
fi

sim_finish
