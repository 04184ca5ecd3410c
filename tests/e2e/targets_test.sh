#!/usr/bin/env bash
# Targets that name more than one box: two appliances with one host name, one address or one
# MAC address. vesk-setup sends nothing to either and names them; the appliances' clocks and
# command logs show that nothing reached them. A MAC address that is unique still works.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (NAS1)
#                        |-- nas2 192.0.2.12 (NAS2)
#                        \-- nas3 192.0.2.13 (also called NAS1)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2etargets
sim_start "$NAME" --appliances 3 --profile two-disks --profile two-disks \
  --profile "$(dirname "$0")/profiles/named-nas1"
MAC1=$(mac_of "$NAME" 192.0.2.11)
MAC2=$(mac_of "$NAME" 192.0.2.12)
MAC3=$(mac_of "$NAME" 192.0.2.13)
clock() { cat "$(sim_root "$NAME" "$1")/sim/state/clock" 2>/dev/null; }
dates() { sim_log "$NAME" "$1" | grep -c '^date ' || true; }
no_date_anywhere() {
  local what="$1" i
  for i in 1 2 3; do
    expect_eq "$what: nas$i's clock untouched" "" "$(clock "$i")"
  done
}

# The inventory warns of the shared host name, and lists the units by address.
RC=0
LIST=$(sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 2 --csv 2>"$TEST_TMP/warnings") || RC=$?
expect_eq "discover --csv exit status" 0 "$RC"
expect_contains "the duplicate is warned of" "2 appliances share the host name NAS1" \
  "$(cat "$TEST_TMP/warnings")"
expect_eq "CSV rows in address order" "$(printf '%s\n' "$MAC1" "$MAC2" "$MAC3")" \
  "$(printf '%s\n' "$LIST" | tail -n +2 | cut -d, -f1)"

# One host name, two boxes.
setup_run "$NAME" set-time NAS1 "2031-02-03 04:05:06"
expect_eq "a host name of two units exits 7" 7 "$RC"
expect_contains "the message names the first" "$MAC1" "$OUT"
expect_contains "the message names the second" "$MAC3" "$OUT"
no_date_anywhere "ambiguous host name"
setup_run "$NAME" info nas1
expect_eq "info by an ambiguous host name (any case) exits 7" 7 "$RC"

# The MAC address picks one of them, and only that one acts.
setup_run "$NAME" set-time "$MAC3" "2031-02-03 04:05:06"
expect_eq "set-time by MAC exit status" 0 "$RC"
expect_eq "nas3's clock set" "020304052031.06" "$(clock 3)"
expect_eq "nas1's clock untouched" "" "$(clock 1)"

# One address, two boxes: nas2 takes nas1's address by hand.
sim_exec "$NAME" nas2 ifconfig eth0 192.0.2.11 netmask 255.255.255.0 broadcast +
sim_exec "$NAME" nas2 route add default gw 192.0.2.254 2>/dev/null
dates_before=$(( $(dates 1) + $(dates 2) ))
setup_run "$NAME" set-time 192.0.2.11 "2032-02-03 04:05:06"
expect_eq "an address of two units exits 7" 7 "$RC"
expect_contains "the message names nas1" "$MAC1" "$OUT"
expect_contains "the message names nas2" "$MAC2" "$OUT"
expect_eq "no date command on nas1 or nas2" "$dates_before" $(( $(dates 1) + $(dates 2) ))
sim_exec "$NAME" nas2 ifconfig eth0 192.0.2.12 netmask 255.255.255.0 broadcast +
sim_exec "$NAME" nas2 route add default gw 192.0.2.254 2>/dev/null

# An address that another unit holds is refused: nas3 keeps its own.
setup_run "$NAME" set-network "$MAC3" --ip 192.0.2.11
expect_eq "another unit's address exits 2" 2 "$RC"
expect_contains "the refusal names the holder" "$MAC1" "$OUT"
expect_contains "nas3 keeps its address" "inet addr:192.0.2.13" "$(sim_exec "$NAME" nas3 ifconfig eth0)"
expect_eq "no address change ran on nas3" 0 "$(sim_log "$NAME" 3 | grep -c '^ipchg.sh' || true)"

# One MAC address, two boxes: nas3 takes nas2's MAC by hand. A request to it would reach both.
sim_exec "$NAME" nas3 ifconfig eth0 hw ether "$MAC2"
setup_run "$NAME" set-time "$MAC2" "2033-02-03 04:05:06"
expect_eq "a MAC of two units exits 7" 7 "$RC"
expect_contains "the message says the request would reach both" "reaches all of them" "$OUT"
expect_contains "nas2 listed" "192.0.2.12" "$OUT"
expect_contains "nas3 listed" "192.0.2.13" "$OUT"
expect_eq "nas2's clock untouched" "" "$(clock 2)"
expect_eq "nas3's clock as before" "020304052031.06" "$(clock 3)"

sim_finish
