#!/usr/bin/env bash
# The appliance's storage stand-ins change the simulated state as the real tools would:
# mdadm (arrays in /proc/mdstat and /proc/partitions, resync phase, busy and missing members),
# fdisk (partitions 1 to 3), mkfs.minix, mount/umount, mkswap/swapon/swapoff, post_create (its
# status file over a few seconds) and des (a package made by "vesk-sim package" unwraps into an
# archive whose up.sh reports; a wrong key gives nothing usable). Uses a profile of its own
# (--profile PATH) with short resync and post-create times.
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3stor
sim_start "$NAME" --profile "$(dirname "$0")/profiles/quick"
ROOT=$(sim_root "$NAME" 1)
nas() { sim_exec "$NAME" nas1 sh -c "$1" 2>&1; }
monitor() { nas "cat /proc/mdstat|sed -n '/^$1/,/^md[0-9]/p'|grep resync|cut -d] -f2|cut -d= -f1"; }
no_resync() { [ -z "$(monitor "$1")" ]; }

# mdadm: stop, create with resync, sizes by level, members in use or absent.
nas "umount /boot; mdadm --stop /dev/md11" >/dev/null
expect_not_contains "stop removes md11 from mdstat" "md11" "$(cat "$ROOT/proc/mdstat")"
expect_not_contains "stop removes md11 from partitions" "md11" "$(cat "$ROOT/proc/partitions")"
expect_contains "stopping a missing array fails" "error opening /dev/md11" "$(nas 'mdadm --stop /dev/md11')"

expect_contains "fdisk of an absent disk fails" "can't open '/dev/sdc'" \
  "$(nas '/sbin/fdisk /dev/sdc < /etc/fdisk.conf')"
nas "/sbin/fdisk /dev/sdb < /etc/fdisk.conf" >/dev/null
expect_eq "fdisk lays out partitions 1 to 3" "sdb sdb1 sdb2 sdb3" \
  "$(awk '$4 ~ /^sdb/ { printf "%s%s", sep, $4; sep = " " }' "$ROOT/proc/partitions")"

nas "/bin/mdadm --create /dev/md11 --force --level=1 --raid-devices=2 /dev/sda3 /dev/sdb3 --run" >/dev/null
expect_contains "a new mirror resynchronises" "resync" "$(monitor md11)"
sim_wait 10 no_resync md11 && pass "the resync ends" || fail "the resync of md11 never ended"
expect_contains "the mirror is listed whole" "md11 : active raid1 sdb3[1] sda3[0]" "$(cat "$ROOT/proc/mdstat")"

# name | create arguments | expected mdstat line | expected size in /proc/partitions
while IFS='|' read -r what args line size; do
  nas "mdadm --stop /dev/md0" >/dev/null
  nas "/bin/mdadm --create /dev/md0 --force --chunk=64 $args --run" >/dev/null
  expect_contains "$what: mdstat" "$line" "$(cat "$ROOT/proc/mdstat")"
  expect_eq "$what: size" "$size" "$(awk '$4 == "md0" { print $3 }' "$ROOT/proc/partitions")"
done <<'CASES'
raid1 of two|--level=1 --raid-devices=2 /dev/sda2 /dev/sdb2|md0 : active raid1 sdb2[1] sda2[0]|975976152
degraded raid1|--level=1 --raid-devices=2 missing /dev/sdb2|md0 : active raid1 sdb2[1]|975976152
raid0 of two|--level=0 --raid-devices=2 /dev/sda2 /dev/sdb2|md0 : active raid0 sdb2[1] sda2[0]|1951952304
linear of one|--level=linear --raid-devices=1 /dev/sda2|md0 : active linear sda2[0]|975976152
CASES
expect_contains "a degraded mirror shows its gap" "[2/1] [_U]" \
  "$(nas 'mdadm --stop /dev/md0; mdadm --create /dev/md0 --level=1 --raid-devices=2 missing /dev/sdb2 --run; cat /proc/mdstat')"
expect_contains "a member in use is refused" "Device or resource busy" \
  "$(nas 'mdadm --create /dev/md9 --level=1 --raid-devices=2 /dev/sdb2 missing --run')"
expect_contains "an absent member is refused" "cannot open /dev/sdc1" \
  "$(nas 'mdadm --create /dev/md9 --level=1 --raid-devices=2 /dev/sdc1 missing --run')"
expect_contains "an active array cannot be created again" "already active" \
  "$(nas 'mdadm --create /dev/md0 --level=1 --raid-devices=2 /dev/sda2 missing --run')"
nas "mdadm --zero-superblock /dev/sda1 /dev/sda*" >/dev/null
expect_eq "zero-superblock notes existing devices only" "sda1" "$(cat "$ROOT/sim/state/zeroed")"

# File system, mount table, swap.
expect_contains "mounting an unformatted array fails" "Invalid argument" "$(nas 'mount /dev/md0 /boot')"
nas "/sbin/mkfs.minix -v /dev/md11; mount /dev/md11 /boot" >/dev/null
expect_contains "mount adds to the mount table" "/dev/md11 /boot minix" "$(cat "$ROOT/proc/mounts")"
nas "umount /boot" >/dev/null
expect_not_contains "umount removes it" "/dev/md11" "$(cat "$ROOT/proc/mounts")"
nas "/bin/mdadm --create /dev/md10 --force --level=1 --raid-devices=4 /dev/sda1 /dev/sdb1 missing missing --run" >/dev/null
expect_contains "a four-slot swap mirror with two members" "[4/2] [UU__]" "$(cat "$ROOT/proc/mdstat")"
expect_contains "swapon needs mkswap first" "Invalid argument" "$(nas 'swapon /dev/md10')"
nas "/sbin/mkswap /dev/md10; chmod 600 /dev/md10; swapon /dev/md10" >/dev/null
expect_contains "swapon lists the swap" "/dev/md10" "$(cat "$ROOT/proc/swaps")"
nas "swapoff /dev/md10" >/dev/null
expect_not_contains "swapoff removes it" "/dev/md10" "$(cat "$ROOT/proc/swaps")"

# post_create reports running, then finish.
nas "/app/bin/post_create" >/dev/null
expect_eq "post_create starts running" "post create running" "$(cat "$ROOT/tmp/post_create")"
sim_wait 10 grep -q "post create finish" "$ROOT/tmp/post_create" &&
  pass "post_create finishes" || fail "post_create never finished"

# des: a package unwraps with the right key only.
"$VESK_SIM" package --message "from the stand-in test" "$ROOT/../firmware"
"$VESK_SIM" put nas1 --name "$NAME" "$ROOT/../firmware" /tmp/firmware
install='/usr/bin/des -k Q5172 -D /tmp/firmware /tmp/upgrade.tar.gz
rm /tmp/firmware
tar -zxvf /tmp/upgrade.tar.gz -C /tmp
/bin/sh -x /tmp/upgrade/up.sh'
nas "$install" >/dev/null
expect_eq "the package's up.sh reports" "$(printf 'upgrade success\nfrom the stand-in test')" \
  "$(cat "$ROOT/tmp/upgrade/message" 2>&1)"
rm -rf "$ROOT/tmp/upgrade" "$ROOT/tmp/upgrade.tar.gz"
"$VESK_SIM" package "$ROOT/../firmware"
"$VESK_SIM" put nas1 --name "$NAME" "$ROOT/../firmware" /tmp/firmware
nas "${install/Q5172/Q0000}" >/dev/null
[ ! -e "$ROOT/tmp/upgrade/message" ] && pass "a wrong key gives no message" ||
  fail "a wrong key still unpacked the package"

# Every call above is in the command log, with its arguments.
log=$(sim_log "$NAME" 1)
for call in "mdadm --stop /dev/md11" "fdisk /dev/sdb" "mkfs.minix -v /dev/md11" "mount /dev/md11 /boot" \
  "mkswap /dev/md10" "swapon /dev/md10" "swapoff /dev/md10" "post_create" \
  "des -k Q5172 -D /tmp/firmware /tmp/upgrade.tar.gz"; do
  expect_contains "logged: $call" "$call" "$log"
done
sim_finish
