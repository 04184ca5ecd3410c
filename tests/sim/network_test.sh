#!/usr/bin/env bash
# The network side of the simulated appliances: eth0 reports a 1000 Mb/s full-duplex link to the
# daemon's ethtool query, so the daemon takes eth0 as its active interface, and the start-up
# announcement of every appliance reaches the PC's namespace, decoded there with the project's
# codec. With --link-speed an unrecognised speed is reported, and the daemon runs without an
# active interface (its degraded path).
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3net
SLOW=h3slow
sim_up "$NAME" --appliances 3 --profile two-disks --profile one-disk --profile no-disk >/dev/null ||
  fail "up"
for i in 1 2 3; do
  output=$(sim_output "$NAME" "$i")
  expect_contains "nas$i: the daemon sees a gigabit link" "	Speed: 1000Mb/s" "$output"
  expect_contains "nas$i: full duplex" "	Duplex: Full" "$output"
  expect_contains "nas$i: eth0 is active" "active eth=eth0 " "$output"
done

# The announcements that "up" caught on the PC side, one per appliance.
for i in 1 2 3; do
  mac=$(sim_appliance "$NAME" "$i" mac)
  expect_file_contains "nas$i's announcement reaches the PC" \
    "announcement: mac ${mac^^} address 192.0.2.1$i" "/run/vesk-sim/$NAME/announcements.log"
done

sim_up "$SLOW" --link-speed 2500 >/dev/null || fail "up with --link-speed"
output=$(sim_output "$SLOW" 1)
expect_contains "an unrecognised speed is reported as such" "Unknown! (2500)" "$output"
expect_contains "no interface is active then" "active eth= " "$output"
sim_finish
