#!/usr/bin/env bash
# Data RAID creation through vesk-setup over two disks, at every level: the progress shown, the
# commands in their order, md0 in the appliance's /proc/mdstat, the level and size that server
# information then reports; and the refusal of a second creation.
#
#   PC 192.0.2.1 --- hub --- nas1..nas3 192.0.2.11-13 (two disks, short RAID timings)
set -uo pipefail
source "$(dirname "$0")/../lib/raid.sh"
setup_require

NAME=e2eraidtwo
raid_every_level "$NAME" 2

# md0 exists now: a second creation is refused before anything is sent.
before=$(sim_log "$NAME" 1 | grep -c '^mdadm' || true)
setup_run "$NAME" create-raid 192.0.2.11 1 --yes
expect_eq "a second creation fails" 3 "$RC"
expect_contains "a second creation says so" "has a data volume already" "$OUT"
expect_eq "a second creation runs no mdadm" "$before" "$(sim_log "$NAME" 1 | grep -c '^mdadm')"

sim_finish
