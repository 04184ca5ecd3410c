#!/usr/bin/env bash
# Up then down leaves the host as it was: its interfaces, addresses, routes, host name, clock
# setting, mounts, network namespaces and processes. Checked after a full cycle in which every
# stand-in ran (the format and RAID scripts, date, fw_setenv, reboot, poweroff, ...), after a
# crash (hub and appliance killed, state directory lost) and after "up" failing half-way.
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3life

# What of the host a simulation could touch. Namespace mounts of other simulations that run at
# the same time come and go, so /run/netns lines are left to leftovers().
snapshot() {
  ip -o link | sed 's/^[0-9]*: //; s/ link\/.*//'
  ip -o addr
  ip route show table all
  hostname
  awk '$5 !~ "^/run/netns" { print $5, $9 }' /proc/self/mountinfo | sort
}

# Anything still there of simulation NAME: namespaces, their mounts, processes, state.
leftovers() {
  ip netns list | awk -v n="$1" '$1 == n "-pc" || $1 ~ ("^" n "-nas[0-9]+$")'
  grep -E " /run/netns/$1-(pc|nas[0-9]+) " /proc/self/mountinfo
  pgrep -af "/run/vesk-sim/$1/|/run/netns/$1-" | grep -v pgrep
  [ -e "/run/vesk-sim/$1" ] && echo "state directory /run/vesk-sim/$1"
  true
}

before=$(snapshot)

# A full cycle with every stand-in at work.
sim_up "$NAME" --appliances 2 --profile "$(dirname "$0")/profiles/quick" --profile raid1 \
  --pcap "$TEST_TMP/lan.pcap" >/dev/null || fail "up"
sim_exec "$NAME" nas1 sh -c '
  umount /boot
  for md in 11; do swapoff /dev/md$md; umount /dev/md$md; mdadm --stop /dev/md$md; done
  /sbin/fdisk /dev/sda < /etc/fdisk.conf; /sbin/fdisk /dev/sdb < /etc/fdisk.conf
  mdadm --zero-superblock /dev/sda*; mdadm --zero-superblock /dev/sdb*
  /bin/mdadm --create /dev/md11 --force --level=1 --raid-devices=2 /dev/sda3 /dev/sdb3 --run
  /sbin/mkfs.minix -v /dev/md11; mount /dev/md11 /boot
  /bin/mdadm --create /dev/md10 --force --level=1 --raid-devices=4 /dev/sda1 /dev/sdb1 missing missing --run
  /sbin/mkswap /dev/md10; chmod 600 /dev/md10; swapon /dev/md10
  /bin/mdadm --create /dev/md0 --force --chunk=64 --level=1 --raid-devices=2 /dev/sda2 /dev/sdb2 --run
  /app/bin/post_create
  date 010100002030.00; hostname elsewhere; /bin/fw_setenv ethaddr 02:00:00:00:00:01; /bin/fw_printenv
  /usr/bin/des -k Q5172 -D /etc/version /tmp/x; /app/bin/ipchg.sh eth0 192.0.2.11 255.255.255.0 x
  /usr/bin/killall udhcpc; ps; /sbin/ifconfig eth0 192.0.2.99 netmask 255.255.255.0 broadcast +
  /sbin/route del default; /sbin/route add default gw 192.0.2.1; mknod /dev/md77 b 9 77
  ifconfig eth0 down; reboot' >/dev/null 2>&1
sim_exec "$NAME" nas2 sh -c '(sleep 1; /sbin/poweroff -d 1) &' >/dev/null 2>&1
rebooted() { grep -q '^boot 2' "$(sim_root "$NAME" 1)/sim/boot.log"; }
sim_wait 20 rebooted || fail "nas1 did not reboot"
log=$(sim_log "$NAME" 1)
for tool in mdadm fdisk mkfs.minix mount umount mkswap swapon swapoff post_create date fw_setenv \
  fw_printenv des ipchg.sh killall ps reboot; do
  expect_contains "stand-in ran: $tool" "$tool" "$log"
done
nas2_off() { [ "$(sim_appliance "$NAME" 2 state)" = off ]; }
sim_wait 20 nas2_off || fail "nas2 did not power off"
expect_contains "stand-in ran: poweroff" "poweroff -d 1" "$(sim_log "$NAME" 2)"
[ -s "$TEST_TMP/lan.pcap" ] && pass "the pcap was written" || fail "no pcap"
sim_down "$NAME" || fail "down"
expect_eq "nothing of the simulation is left" "" "$(leftovers "$NAME")"
expect_eq "the host is as it was after a full cycle" "$before" "$(snapshot)"

# A crash: hub and an appliance killed, the state directory lost; down still cleans up.
sim_up "$NAME" --appliances 2 >/dev/null || fail "second up"
kill -KILL "$(cat "/run/vesk-sim/$NAME/hub.pid")" "$(cat "/run/vesk-sim/$NAME/nas1/pid")"
rm -rf "/run/vesk-sim/$NAME"
sim_down "$NAME" || fail "down after a crash"
expect_eq "nothing left after a crash" "" "$(leftovers "$NAME")"

# "up" failing half-way removes what it made. why | daemon (empty: the real one) | up options
mkdir "$TEST_TMP/a-directory"
while IFS='|' read -r why daemon options; do
  # shellcheck disable=SC2086
  if VESK_SIM_DAEMON="$daemon" "$VESK_SIM" up --name "$NAME" $options >"$TEST_TMP/up.out" 2>&1; then
    fail "$why: up succeeded"
  else
    pass "$why: up fails"
  fi
  expect_eq "$why: nothing left" "" "$(leftovers "$NAME")"
done <<CASES
a daemon that ends at once|/bin/false|--appliances 2
hub cannot write its capture||--pcap $TEST_TMP/a-directory
unknown profile||--profile no-such-profile
bad appliance count||--appliances 0
CASES
expect_file_contains "a failure says why in one line" "vesk-sim: " "$TEST_TMP/up.out"
expect_eq "the host is as it was after failures" "$before" "$(snapshot)"
sim_finish
