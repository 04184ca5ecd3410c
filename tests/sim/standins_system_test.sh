#!/usr/bin/env bash
# The appliance's system stand-ins and BusyBox tools act on the appliance, never on the host:
# date records the time asked for, fw_setenv/fw_printenv keep a real environment, ps and
# killall see only the appliance's processes, ifconfig/route/hostname change the appliance's own
# namespaces, ipchg.sh records, reboot boots the appliance again (network and daemon, output
# going on into the same file) and poweroff -d stops it.
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3sys
host_hostname=$(hostname)
host_routes=$(ip route show table all)
sim_start "$NAME" --profile factory
ROOT=$(sim_root "$NAME" 1)
nas() { sim_exec "$NAME" nas1 sh -c "$1" 2>&1; }

# The daemon's own command texts, with what the stand-in must leave behind.
# command @ check run afterwards @ expected output of the check
while IFS='@' read -r command check expected; do
  nas "$command" >/dev/null
  expect_eq "$command" "$expected" "$(nas "$check")"
done <<'CASES'
date 031509302024.05@cat /sim/state/clock@031509302024.05
/bin/fw_setenv ethaddr 02:00:00:10:20:30@/bin/fw_printenv|/bin/grep ethaddr|/usr/bin/awk -F= '/addr/{printf $2}'@02:00:00:10:20:30
/bin/fw_setenv bootdelay@fw_printenv bootdelay 2>&1@## Error: "bootdelay" not defined
true@/bin/cat /proc/vantor_io|/usr/bin/awk '/FAC_MODE:/{printf $2}'@ON
/app/bin/ipchg.sh eth0 192.0.2.11 255.255.255.0 @cat /sim/state/ipchg@eth0 192.0.2.11 255.255.255.0
hostname storage7@hostname > /tmp/hostname; cat /tmp/hostname@storage7
CASES
expect_eq "the host's clock is untouched" "no" "$([ "$(date +%Y)" = 2024 ] && echo yes || echo no)"
expect_eq "the host's name is untouched" "$host_hostname" "$(hostname)"
# No process of the appliance, neither its own nor one started by "vesk-sim exec", may hold the
# capabilities to set the host's clock (CAP_SYS_TIME, bit 25) or reboot it (CAP_SYS_BOOT, bit
# 22): the clock is not namespaced. Checked on the bounding sets, without trying.
forbidden=$(((1 << 25) | (1 << 22)))
daemon_pid=$(awk '$1 == "daemon" { pid = $2 } END { print pid }' "$ROOT/sim/boot.log")
for who in "1:process 1" "$daemon_pid:the daemon" "self:an exec'd command"; do
  bounding=$(nas "awk '/^CapBnd/ { print \$2 }' /sim/proc/${who%%:*}/status")
  expect_eq "${who#*:} cannot set the clock or reboot" "0" "$((0x${bounding:-ffffffff} & forbidden))"
done
expect_contains "date prints the time it was given" "Fri Mar 15 09:30:05" "$(nas 'date 031509302024.05')"
expect_contains "an impossible date is refused" "invalid date" "$(nas 'date 131509302024.05')"

# Network commands change the appliance's namespace only.
nas "/usr/bin/killall udhcpc
/sbin/ifconfig eth0 192.0.2.77 netmask 255.255.255.0 broadcast +
/sbin/route del default
/sbin/route add default gw 192.0.2.1" >/dev/null
expect_contains "ifconfig sets the address" "inet addr:192.0.2.77" "$(nas 'ifconfig eth0')"
expect_contains "route sets the gateway" "eth0	00000000	010200C0	0003" "$(nas 'cat /proc/net/route')"
expect_eq "the host's routes are untouched" "$host_routes" "$(ip route show table all)"

# ps and killall: the appliance's processes only.
processes=$(nas 'cp /bin/sh /tmp/udhcpc; /tmp/udhcpc -c "sleep 300; :" >/dev/null 2>&1 & sleep 0.5; ps')
expect_contains "ps shows the daemon" "/usr/sbin/vesk" "$processes"
expect_contains "ps shows process 1" "    1 root      0:00 /sbin/init" "$processes"
expect_not_contains "ps shows no host process" "vesk-sim-hub" "$processes"
expect_eq "a DHCP client is counted" "1" "$(nas 'ps | grep [u]dhcpc | wc -l')"
nas '/usr/bin/killall udhcpc' >/dev/null
no_dhcp_client() { [ "$(nas 'ps | grep [u]dhcpc | wc -l')" = 0 ]; }
sim_wait 5 no_dhcp_client && pass "killall stops it" || fail "killall left the DHCP client running"
expect_contains "killall without a match says so" "no process killed" "$(nas '/usr/bin/killall udhcpc')"

# The command log stops at its cap with one line that says so; the commands still run.
kept=$(nas 'wc -c </sim/commands.log')
nas "echo COMMANDS_LOG_CAP=$((kept + 200)) >>/sim/config" >/dev/null
nas 'for i in $(seq 40); do /bin/fw_setenv flood $i; done' >/dev/null
size=$(nas 'wc -c </sim/commands.log')
[ "$size" -le $((kept + 200 + 200)) ] && pass "the command log stops at its cap" ||
  fail "the command log grew to $size bytes, cap $((kept + 200))"
expect_eq "one line says the log is full" "1" "$(nas 'grep -c "is at its cap" /sim/commands.log')"
expect_eq "commands go on past the cap" "flood=40" "$(nas '/bin/fw_printenv flood')"
nas "sed -i /COMMANDS_LOG_CAP/d /sim/config; head -c $kept /sim/commands.log >/tmp/log
  cat /tmp/log >/sim/commands.log" >/dev/null

# reboot: everything ends, the appliance boots again from its saved interface script.
nas "ifconfig eth0 down; reboot" >/dev/null
booted() { grep -q '^boot 2' "$ROOT/sim/boot.log" && grep -q '^daemon' <(sed -n '/^boot 2/,$p' "$ROOT/sim/boot.log"); }
sim_wait 20 booted && pass "reboot boots again" || fail "no second boot: $(cat "$ROOT/sim/boot.log")"
bound() { "$VESK_SIM" status --name "$NAME" | grep -q ' bound '; }
sim_wait 20 bound && pass "the daemon binds again" || fail "the daemon did not come back"
expect_eq "the output file goes on" "2" "$(sim_output "$NAME" 1 | grep -c 'vesk version is')"
expect_eq "the host name is the appliance's again" "NAS1" "$(nas hostname)"
expect_contains "eth0 is up again" "UP BROADCAST RUNNING" "$(nas 'ifconfig eth0')"
expect_eq "no DHCP client survives" "0" "$(nas 'ps | grep [u]dhcpc | wc -l')"

# poweroff -d: the appliance stops and stays off.
nas "(sleep 1;/sbin/poweroff -d 1)&" >/dev/null
off() { [ "$(sim_appliance "$NAME" 1 state)" = off ]; }
sim_wait 20 off && pass "poweroff stops the appliance" || fail "still on after poweroff"
expect_contains "exec into a stopped appliance is refused" "powered off" "$(nas true)"

log=$(sim_log "$NAME" 1)
for call in "date 031509302024.05" "fw_setenv ethaddr 02:00:00:10:20:30" "killall udhcpc" "ps" \
  "ipchg.sh eth0 192.0.2.11 255.255.255.0" "reboot" "poweroff -d 1"; do
  expect_contains "logged: $call" "$call" "$log"
done
sim_finish
