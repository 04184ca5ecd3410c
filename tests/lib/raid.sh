# shellcheck shell=bash
# The data RAID creation check shared by the two RAID scripts, on top of setup.sh.
#
#   raid_create_and_check NAME INDEX LEVEL DISKS
#       runs "vesk-setup create-raid" for appliance nasINDEX of simulation NAME (LEVEL linear, 0
#       or 1; DISKS 2 or 1, as its profile has) and checks the progress shown, the commands in
#       their order (the profiles' chmod logs its argv too), md0 in /proc/mdstat, and the level
#       and size that server information then reports.
#   raid_every_level NAME DISKS
#       brings simulation NAME up with three appliances of the RAID profile for DISKS disks (1 or
#       2; short RAID timings) and checks one creation at each level: linear on nas1, RAID 0 on
#       nas2, RAID 1 on nas3.
#
# The creations run one after the other: replies carry no trace of the request they answer but
# its scrambling, so two utilities waiting on one PC at once could take each other's replies.

# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

RAID_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RAID_TEARDOWN=$(printf '%s\n' 'umount /dev/md0' 'swapoff /dev/md10' 'mdadm --stop /dev/md10' \
  'mdadm --stop /dev/md0' 'mdadm --zero-superblock /dev/sda1' 'mdadm --zero-superblock /dev/sda2' \
  'mdadm --zero-superblock /dev/sdb1' 'mdadm --zero-superblock /dev/sdb2')
RAID_SWAP="mdadm --create /dev/md10 --force --level=1 --raid-devices=4"
RAID_DATA="mdadm --create /dev/md0 --force --chunk=64"

raid_create_and_check() {
  local name="$1" i="$2" level="$3" disks="$4" address="192.0.2.1$2" mac booted what
  local swap data size expected actual personality level_name
  mac=$(sim_appliance "$name" "$i" mac)
  booted=$(sim_log "$name" "$i" | wc -l)
  what="nas$i ($disks disk(s), $level)"

  setup_run "$name" create-raid "$address" "$level" --timeout 120 --yes
  expect_eq "$what: exit status" 0 "$RC"
  expect_contains "$what: progress shown" "RAID creation on ${mac^^} ... 0 s" "$OUT"
  expect_contains "$what: outcome" "RAID creation: done" "$OUT"
  if [ "$disks" = 1 ] && [ "$level" = 1 ]; then
    expect_contains "$what: warned of a degraded mirror" "a RAID 1 on it is degraded" "$OUT"
  fi

  # Sizes in 1024-byte blocks: two data partitions of 975976152 blocks, or one of 1952728152.
  if [ "$disks" = 2 ]; then
    swap="$RAID_SWAP /dev/sda1 /dev/sdb1 missing missing --run"
    data="$RAID_DATA --level=$level --raid-devices=2 /dev/sda2 /dev/sdb2 --run"
    size=$([ "$level" = 1 ] && echo 975976152 || echo 1951952304)
  else
    swap="$RAID_SWAP /dev/sda1 missing missing missing --run"
    if [ "$level" = 1 ]; then
      data="$RAID_DATA --level=1 --raid-devices=2 /dev/sda2 missing --run"
    else
      data="$RAID_DATA --level=$level --raid-devices=1 /dev/sda2 --run"
    fi
    size=1952728152
  fi
  expected=$(printf '%s\n' "$RAID_TEARDOWN" "$swap" 'mkswap /dev/md10' 'chmod 600 /dev/md10' \
    'swapon /dev/md10' "$data" 'post_create')
  actual=$(sim_log "$name" "$i" | tail -n +$((booted + 1)) |
    grep -E '^(umount|swapoff|mdadm|mkswap|chmod 600|swapon|post_create)( |$)')
  expect_eq "$what: commands in order" "$expected" "$actual"

  personality=$(case "$level" in linear) echo linear ;; *) echo "raid$level" ;; esac)
  expect_contains "$what: md0 in /proc/mdstat" "md0 : active $personality" \
    "$(cat "$(sim_root "$name" "$i")/proc/mdstat")"
  setup_run "$name" info "$address" --json
  level_name=$(case "$level" in linear) echo linear ;; *) echo "RAID $level" ;; esac)
  expect_contains "$what: info reports the level and size" \
    "\"raid\":{\"blocks\":$size,\"level\":\"$level_name\"" "$OUT"
}

raid_every_level() {
  local name="$1" disks="$2" profile
  profile=$(case "$disks" in 1) echo raid-one-disk ;; *) echo raid-two-disks ;; esac)
  sim_start "$name" --appliances 3 --profile "$RAID_LIB_DIR/../e2e/profiles/$profile"
  raid_create_and_check "$name" 1 linear "$disks"
  raid_create_and_check "$name" 2 0 "$disks"
  raid_create_and_check "$name" 3 1 "$disks"
}
