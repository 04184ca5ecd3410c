#!/usr/bin/env bash
# Network settings through vesk-setup, seen from inside the appliance: its eth0, its default
# route, its resolver file, the saved interface script, the address-change hook, and the reply
# that still reaches the PC at the new address.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks; its route command logs its argv, its
#                                             ifconfig can be made to change nothing)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2enetwork
sim_start "$NAME" --appliances 1 --profile "$(dirname "$0")/profiles/logged-route"
MAC=$(mac_of "$NAME" 192.0.2.11)
ROOT=$(sim_root "$NAME" 1)
eth0() { sim_exec "$NAME" nas1 ifconfig eth0 2>&1; }
routes() { sim_exec "$NAME" nas1 /bin/busybox route -n 2>&1; }
log_count() { sim_log "$NAME" 1 | grep -c -- "$1" || true; }

# Saved with gateway and two DNS servers.
booted=$(sim_log "$NAME" 1 | wc -l)  # the start script's own route commands come before
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.41 --netmask 255.255.255.0 \
  --gateway 192.0.2.250 --dns 192.0.2.71 --dns 192.0.2.72
expect_eq "set-network exit status (the reply reached the PC)" 0 "$RC"
expect_contains "set-network outcome" "network settings: done" "$OUT"
expect_contains "eth0 has the new address" "inet addr:192.0.2.41" "$(eth0)"
expect_contains "eth0 has the new netmask" "Mask:255.255.255.0" "$(eth0)"
expect_contains "default route through the new gateway" \
  "$(printf '0.0.0.0         192.0.2.250')" "$(routes)"
expect_eq "resolver file holds the two servers" \
  "$(printf 'nameserver 192.0.2.71\nnameserver 192.0.2.72')" "$(cat "$ROOT/etc/resolv.conf")"
SAVED=$(printf '%s\n' '#!/bin/sh' '/sbin/ifconfig eth0 up' '/sbin/ifconfig eth0 mtu 1500' \
  '/sbin/ifconfig eth0 down' 'sleep 4' \
  '/sbin/ifconfig eth0 192.0.2.41 netmask 255.255.255.0 broadcast +' '/sbin/ifconfig eth0 up')
expect_eq "the saved interface script" "$SAVED
/sbin/route add default gw 192.0.2.250" "$(cat "$ROOT/app/cfg/cfg_nic0")"
expect_eq "route commands, then the hook, in order" \
  "$(printf '%s\n' 'route del default' 'route add default gw 192.0.2.250' \
    'ipchg.sh eth0 192.0.2.41 255.255.255.0')" \
  "$(sim_log "$NAME" 1 | tail -n +$((booted + 1)) | grep -E '^(route|ipchg.sh) ')"
expect_eq "found at its new address" "$MAC" "$(mac_of "$NAME" 192.0.2.41)"

# At once, without gateway and DNS: the appliance keeps the ones it has (vesk-setup sends them
# from its discovery reply), and the saved script stays as it was.
saved_before=$(cat "$ROOT/app/cfg/cfg_nic0")
hooks=$(log_count 'ipchg.sh')
printf 'nameserver 192.0.2.99\n' >"$ROOT/etc/resolv.conf"
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.42 --netmask 255.255.254.0 --now
expect_eq "set-network --now exit status" 0 "$RC"
expect_contains "eth0 has the address given with --now" "inet addr:192.0.2.42" "$(eth0)"
expect_contains "eth0 has the netmask given with --now" "Mask:255.255.254.0" "$(eth0)"
expect_eq "the resolver keeps its server" "nameserver 192.0.2.99" "$(cat "$ROOT/etc/resolv.conf")"
expect_contains "the default route keeps its gateway" "$(printf '0.0.0.0         192.0.2.250')" \
  "$(routes)"
expect_eq "--now does not rewrite the saved script" "$saved_before" "$(cat "$ROOT/app/cfg/cfg_nic0")"
expect_eq "the hook ran once more" $((hooks + 1)) "$(log_count 'ipchg.sh')"
expect_contains "--now: hook with the new address" "ipchg.sh eth0 192.0.2.42 255.255.254.0" \
  "$(sim_log "$NAME" 1)"
expect_eq "found at the address given with --now" "$MAC" "$(mac_of "$NAME" 192.0.2.42)"

# Saved without --gateway: the current gateway goes into the saved script too.
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.43 --netmask 255.255.255.0
expect_eq "set-network without gateway exit status" 0 "$RC"
expect_eq "saved script keeps the gateway" \
  "$(printf '%s\n' "${SAVED//192.0.2.41/192.0.2.43}")
/sbin/route add default gw 192.0.2.250" "$(cat "$ROOT/app/cfg/cfg_nic0")"
expect_contains "eth0 at the saved address" "inet addr:192.0.2.43" "$(eth0)"
expect_contains "the default route still through 192.0.2.250" \
  "$(printf '0.0.0.0         192.0.2.250')" "$(routes)"

# DNS servers alone: address, netmask and gateway stay.
setup_run "$NAME" set-network 192.0.2.43 --dns 192.0.2.88
expect_eq "--dns alone exit status" 0 "$RC"
expect_eq "the resolver holds the new server" "nameserver 192.0.2.88" \
  "$(cat "$ROOT/etc/resolv.conf")"
expect_contains "eth0 keeps its address" "inet addr:192.0.2.43" "$(eth0)"
expect_contains "eth0 keeps its netmask" "Mask:255.255.255.0" "$(eth0)"
expect_contains "the default route stays" "$(printf '0.0.0.0         192.0.2.250')" "$(routes)"

# The gateway alone.
setup_run "$NAME" set-network "$MAC" --gateway 192.0.2.251
expect_eq "--gateway alone exit status" 0 "$RC"
expect_contains "default route through the new gateway" "$(printf '0.0.0.0         192.0.2.251')" \
  "$(routes)"
expect_contains "eth0 keeps its address after --gateway" "inet addr:192.0.2.43" "$(eth0)"
expect_eq "the resolver keeps the server after --gateway" "nameserver 192.0.2.88" \
  "$(cat "$ROOT/etc/resolv.conf")"

# No default route on request: no route command, and the saved script has no route line.
route_commands=$(log_count '^route ')
setup_run "$NAME" set-network "$MAC" --gateway none
expect_eq "--gateway none exit status" 0 "$RC"
expect_eq "--gateway none runs no route command" "$route_commands" "$(log_count '^route ')"
expect_eq "saved script ends after the interface lines" \
  "$(printf '%s\n' "${SAVED//192.0.2.41/192.0.2.43}")" "$(cat "$ROOT/app/cfg/cfg_nic0")"

# Settings that would strand the appliance are refused before anything is sent.
saved_before=$(cat "$ROOT/app/cfg/cfg_nic0")
hooks=$(log_count 'ipchg.sh')
for bad in "--ip 192.0.2.255 --netmask 255.255.255.0" "--ip 192.0.2.0 --netmask 255.255.255.0" \
  "--ip 192.0.2.44 --netmask 255.0.255.0" "--ip 192.0.2.44 --netmask 255.255.255.255" \
  "--gateway 198.51.100.1"; do
  # shellcheck disable=SC2086 # the options are split on purpose
  setup_run "$NAME" set-network "$MAC" $bad
  expect_eq "refused: $bad exits 2" 2 "$RC"
done
expect_eq "no hook ran for the refused settings" "$hooks" "$(log_count 'ipchg.sh')"
expect_eq "the saved script is untouched" "$saved_before" "$(cat "$ROOT/app/cfg/cfg_nic0")"
expect_contains "eth0 keeps its address after the refusals" "inet addr:192.0.2.43" "$(eth0)"

# An ifconfig that changes nothing: the daemon still answers success, and vesk-setup, which
# looks at the appliance's next discovery reply, does not say "done".
touch "$ROOT/sim/state/ifconfig-stuck"
setup_run "$NAME" set-network "$MAC" --ip 192.0.2.45
expect_eq "an address the appliance did not take exits 3" 3 "$RC"
expect_contains "it says what the appliance shows" "shows address 192.0.2.43" "$OUT"
expect_not_contains "no done" "done" "$OUT"
rm -f "$ROOT/sim/state/ifconfig-stuck"

# The account setting is answered and runs nothing on the appliance (the "ps" lines are the
# discoveries that find the target).
before=$(sim_log "$NAME" 1 | wc -l)
RC=0
OUT=$(sim_exec "$NAME" pc env VESK_ACCOUNT_SECRET=second "$VESK_SETUP" set-account 192.0.2.43 \
  first 2>&1) || RC=$?
expect_eq "set-account exit status" 0 "$RC"
expect_eq "set-account runs nothing" "" "$(sim_log "$NAME" 1 | tail -n +$((before + 1)) | grep -v '^ps$')"

sim_finish
