#!/usr/bin/env bash
# An ARM build of the daemon, the binary that ships, end to end: arm_daemon_test.sh BUILD_DIR runs
# BUILD_DIR/src/vesk (build/arm-release, armhf, when no folder is given; build/armel-release for
# armel). vesk-sim runs it in the appliances through qemu-arm-static named explicitly inside each
# root (with the loader that binary asks for and its C library beside it), started by the start
# script like the PC build. Discovery, server information, a static network setup, RAID creation
# and format, each answered by the ARM daemon; the host's binfmt_misc registrations stay as they
# were.
#
# qemu-user does not pass SIOCETHTOOL through, so the daemon finds no link speed on eth0 and has
# no active interface: its replies leave by the routing table, and requests are matched against
# eth0's MAC address. That is the eth0 fallback of an appliance with an unknown link speed, which
# this test therefore covers on ARM as well.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (ARM daemon, two disks, short RAID timings)
#                        \-- nas2 192.0.2.12 (ARM daemon, two disks)
set -uo pipefail
source "$(dirname "$0")/../lib/raid.sh"
setup_require
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
ARM_BUILD_DIR="${1:-$SOURCE_DIR/build/arm-release}"
ARM_DAEMON="$ARM_BUILD_DIR/src/vesk"
[ -x "$ARM_DAEMON" ] || sim_skip "no ARM daemon at $ARM_DAEMON (make arm builds it)"
# The simulation's name from the build folder's (arm-release: e2earm, armel-release: e2earmel), so
# the two ABIs' runs may go side by side.
ABI=$(basename "$ARM_BUILD_DIR")
ABI="${ABI%%-*}"
command -v qemu-arm-static >/dev/null || sim_skip "needs qemu-arm-static (qemu-user-static)"

# The host's binfmt_misc: its registrations (when it is mounted at all), before and after.
binfmt_state() {
  if [ -e /proc/sys/fs/binfmt_misc/status ]; then
    (cd /proc/sys/fs/binfmt_misc && for entry in *; do echo "$entry: $(head -c 200 "$entry" | tr '\n' ' ')"; done)
  else
    echo "not mounted"
  fi
}
binfmt_before=$(binfmt_state)

NAME="e2e$ABI"
if ! VESK_SIM_DAEMON="$ARM_DAEMON" sim_up "$NAME" --appliances 2 \
  --profile "$(dirname "$0")/profiles/raid-two-disks" --profile two-disks >"$TEST_TMP/up" 2>&1; then
  cat "$TEST_TMP/up"
  fail "simulation up with the ARM daemon"
  sim_finish
  exit
fi

# The daemon that answers is the ARM binary under qemu, started by the start script.
processes=$(sim_exec "$NAME" nas1 ps)
expect_contains "nas1 runs the ARM daemon through qemu-user" \
  "/usr/bin/qemu-arm-static /usr/sbin/vesk.arm" "$processes"
expect_contains "the start script watches it" "/etc/init.d/S60vesk run" "$processes"
ROOT1=$(sim_root "$NAME" 1)
float_abi=$(LC_ALL=C readelf -hW "$ARM_DAEMON" | sed -n 's/.*Flags:.*, \([a-z]*-float ABI\).*/\1/p')
if cmp -s "$ARM_DAEMON" "$ROOT1/usr/sbin/vesk.arm"; then
  pass "the daemon in the root is the build's ($float_abi)"
else
  fail "the daemon in the root is not $ARM_DAEMON"
fi
# The loader that this ABI's binary asks for (armhf: /lib/ld-linux-armhf.so.3, armel:
# /lib/ld-linux.so.3) and its C library are in the root, both ARM.
interp=$(LC_ALL=C readelf -lW "$ARM_DAEMON" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
expect_contains "the root holds the loader $interp" "ARM" "$(file -b "$ROOT1$interp")"
expect_contains "the root holds the ARM C library" "ARM" "$(file -bL "$ROOT1/lib/libc.so.6")"
output=$(sim_output "$NAME" 1)
expect_contains "the ARM daemon started" "vesk version is 1.0.6.K3981" "$output"
expect_contains "no link query under qemu-user: no active interface (the eth0 fallback)" \
  "active eth= " "$output"

# Discovery: both appliances, with their addresses and the eth0 MAC addresses.
setup_run "$NAME" discover --timeout 3
expect_eq "discover exit status" 0 "$RC"
for i in 1 2; do
  mac=$(sim_appliance "$NAME" "$i" mac | tr 'a-f' 'A-F')
  expect_contains "discover lists nas$i" "192.0.2.1$i" "$OUT"
  expect_contains "discover gives nas$i's MAC" "$mac" "${OUT^^}"
done

# Server information: disks, the daemon's version.
setup_run "$NAME" info 192.0.2.12
expect_eq "info exit status" 0 "$RC"
expect_contains "info shows the daemon's version" "1.0.6.K3981" "$OUT"
expect_contains "info shows the first disk" "tray 1" "${OUT,,}"

# A static network setup, saved; the appliance is then found at its new address.
MAC2=$(mac_of "$NAME" 192.0.2.12)
setup_run "$NAME" set-network "$MAC2" --ip 192.0.2.42 --netmask 255.255.255.0 --gateway 192.0.2.254
expect_eq "set-network exit status" 0 "$RC"
expect_contains "set-network outcome" "network settings: done" "$OUT"
expect_contains "eth0 has the new address" "inet addr:192.0.2.42" \
  "$(sim_exec "$NAME" nas2 ifconfig eth0 2>&1)"
expect_eq "found at its new address" "$MAC2" "$(mac_of "$NAME" 192.0.2.42)"

# RAID creation (RAID 1 over the two disks), with its commands in order and its size.
raid_create_and_check "$NAME" 1 1 2

# Format, with the administrator's password.
RC=0
OUT=$(sim_exec "$NAME" pc env VESK_PASSWORD=qorvi "$VESK_SETUP" format "$MAC2" --yes 2>&1) || RC=$?
expect_eq "format exit status" 0 "$RC"
expect_contains "format accepted" "format: accepted by $MAC2" "$OUT"
expect_contains "format outcome" "format: done after" "$OUT"
expect_contains "format ran fdisk" "fdisk" "$(sim_log "$NAME" 2)"

sim_down "$NAME" >/dev/null 2>&1
expect_eq "the host's binfmt_misc is unchanged" "$binfmt_before" "$(binfmt_state)"
sim_finish
