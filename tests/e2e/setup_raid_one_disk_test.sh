#!/usr/bin/env bash
# Data RAID creation through vesk-setup with one disk, at every level: the degraded forms
# ("missing" members of the swap mirror and of a RAID 1 volume, one member for linear and RAID 0),
# md0 in the appliance's /proc/mdstat, and the level and size that server information reports.
#
#   PC 192.0.2.1 --- hub --- nas1..nas3 192.0.2.11-13 (one disk, short RAID timings)
set -uo pipefail
source "$(dirname "$0")/../lib/raid.sh"
setup_require

NAME=e2eraidone
raid_every_level "$NAME" 1

sim_finish
