#!/usr/bin/env bash
# vesk-setup set-time, set-account, create-raid and set-network against one simulated appliance.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks, no data volume)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2esetupcmd
sim_start "$NAME" --appliances 1 --profile two-disks
MAC=$(mac_of "$NAME" 192.0.2.11)
expect_eq "nas1 MAC form" 17 "${#MAC}"
log_count() { sim_log "$NAME" 1 | grep -c -- "$1" || true; }

# The clock: the time goes to the appliance's date command in its own argument order.
setup_run "$NAME" set-time "$MAC" "2024-03-15 09:30:05"
expect_eq "set-time exit status" 0 "$RC"
expect_contains "date command" "date 031509302024.05" "$(sim_log "$NAME" 1)"
expect_eq "the appliance's clock" "031509302024.05" "$(cat "$(sim_root "$NAME" 1)/sim/state/clock")"
# The service switches are not offered: the appliance would answer success and apply none.
dates=$(log_count '^date ')
setup_run "$NAME" set-time "$MAC" "2025-01-01 00:00:00" --ftp 1
expect_eq "set-time --ftp exits 2" 2 "$RC"
expect_eq "set-time --ftp sends nothing" "$dates" "$(log_count '^date ')"
setup_run "$NAME" set-time "$MAC" now
expect_eq "set-time now exit status" 0 "$RC"
dates=$(log_count '^date ')
setup_run "$NAME" set-time "$MAC" "2023-02-29 10:00:00"
expect_eq "an impossible date exits 2" 2 "$RC"
expect_eq "an impossible date sends nothing" "$dates" "$(log_count '^date ')"

# The account texts: the secret from the environment, never from the command line; the
# appliance keeps nothing, and the command does not claim it did.
before=$(sim_log "$NAME" 1 | grep -vc '^ps$' || true)
RC=0
OUT=$(sim_exec "$NAME" pc env VESK_ACCOUNT_SECRET=second "$VESK_SETUP" set-account "$MAC" first 2>&1) ||
  RC=$?
expect_eq "set-account exit status" 0 "$RC"
expect_not_contains "set-account claims nothing" "done" "$OUT"
expect_eq "set-account runs nothing" "$before" "$(sim_log "$NAME" 1 | grep -vc '^ps$' || true)"
setup_run "$NAME" set-account "$MAC" first second
expect_eq "a secret on the command line exits 2" 2 "$RC"

# RAID 1 over both disks; the reply comes when the volume is built.
setup_run "$NAME" create-raid 192.0.2.11 1 --yes
expect_eq "create-raid exit status" 0 "$RC"
expect_contains "create-raid outcome" "RAID creation: done" "$OUT"
expect_contains "create-raid shows its progress" "RAID creation on $MAC ... 0 s" "$OUT"
expect_contains "mdadm creates md0 as RAID 1" "--level=1 --raid-devices=2" "$(sim_log "$NAME" 1)"
setup_run "$NAME" info "$MAC"
expect_contains "info shows the new volume" "RAID: RAID 1" "$OUT"

# Network: at once, then saved with gateway and DNS servers; each time found at its new address.
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.31 --netmask 255.255.255.0 --now
expect_eq "set-network --now exit status" 0 "$RC"
expect_contains "set-network --now outcome" "network settings: done" "$OUT"
expect_eq "appliance at its new address" "$MAC" "$(mac_of "$NAME" 192.0.2.31)"

setup_run "$NAME" set-network 192.0.2.31 --ip 192.0.2.33 --netmask 255.255.255.0 \
  --gateway 192.0.2.254 --dns 192.0.2.53 --dns 192.0.2.54
expect_eq "set-network exit status" 0 "$RC"
listing=$(sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 2)
expect_contains "saved address and gateway" "192.0.2.33  255.255.255.0  192.0.2.254" "$listing"
expect_file_contains "first DNS server" "nameserver 192.0.2.53" "$(sim_root "$NAME" 1)/etc/resolv.conf"
expect_file_contains "second DNS server" "nameserver 192.0.2.54" "$(sim_root "$NAME" 1)/etc/resolv.conf"

# Not offered, since the appliance answers success and changes nothing: DHCP and the host name.
changes=$(log_count 'ipchg.sh')
setup_run "$NAME" set-network "$MAC" --dhcp
expect_eq "--dhcp exits 2" 2 "$RC"
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.34 --netmask 255.255.255.0 --hostname nasx
expect_eq "--hostname exits 2" 2 "$RC"
expect_eq "neither sends anything" "$changes" "$(log_count 'ipchg.sh')"
expect_eq "the host name stays" "NAS1" "$(sim_exec "$NAME" nas1 hostname)"

sim_finish
