#!/usr/bin/env bash
# Requests a careless or hostile peer may send, on the wire, against the real daemon: a zero
# gateway, a DNS text cut on the wire, addresses that would strand the appliance, binary cells
# wider than their fields, a user id full of control bytes, self-updates whose new daemon never
# serves, and factory MAC addresses no interface can own. Each is checked on the appliance itself:
# its routes, files, command log and traces, and that the daemon still answers afterwards.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks; its route command logs its argv)
#                        \-- nas2 192.0.2.12 (factory mode)
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require

NAME=e2ehostile
sim_start "$NAME" --appliances 2 --profile "$(dirname "$0")/profiles/logged-route" \
  --profile factory
for i in 1 2; do
  MACS[i]=$(sim_appliance "$NAME" "$i" mac)
  ROOTS[i]=$(sim_root "$NAME" "$i")
done
KEY=0123456789ABCDEF
RIGHT=(3.0:admin "3.1:$PASSWORD")
routes() { sim_exec "$NAME" nas1 /bin/busybox route -n 2>&1 | grep '^0\.0\.0\.0' || true; }
eth0() { sim_exec "$NAME" nas1 ifconfig eth0 2>&1 | grep 'inet addr' || true; }
new_log() { sim_log "$NAME" "$1" | tail -n +$(($2 + 1)) | grep -v '^ps$' || true; }
log_lines() { sim_log "$NAME" "$1" | wc -l; }
outcome() { reply_lines "$1" | sed 's/.*bytes, //'; }
# The static settings nas1 already has, as setup cells (sub-function 1, saved).
SAME=(0.0=01 1.0=00 1.2=C000020B 1.4=FFFFFF00)
still_serving() {
  local out
  out=$(ask "$NAME" "192.0.2.1$1" 10 1 2 1 "${MACS[$1]}" "$KEY")
  expect_contains "$2: the daemon still answers" "reply 2/2 from 192.0.2.1$1" "$out"
}

# --- a zero gateway is no gateway: the default route stays, nothing with 0.0.0.0 runs or is saved
route_before=$(routes)
expect_contains "nas1 starts with a default route" "0.0.0.0" "$route_before"
lines=$(log_lines 1)
out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" "${SAME[@]}" 1.3=00000000)
expect_eq "zero gateway: success" "2 cells: (3,2)=01 (0,1)=01" "$(outcome "$out")"
expect_eq "zero gateway: the default route stays" "$route_before" "$(routes)"
expect_eq "zero gateway: no route command ran" "" "$(new_log 1 "$lines" | grep '^route ' || true)"
expect_not_contains "zero gateway: nothing saved with 0.0.0.0" "0.0.0.0" \
  "$(cat "${ROOTS[1]}/app/cfg/cfg_nic0")"
expect_contains "zero gateway: the saved script holds the address" \
  "/sbin/ifconfig eth0 192.0.2.11 netmask 255.255.255.0 broadcast +" \
  "$(cat "${ROOTS[1]}/app/cfg/cfg_nic0")"

# --- a DNS text cut on the wire would name another server: refused, nothing changed --------------
resolver_before=$(cat "${ROOTS[1]}/etc/resolv.conf")
saved_before=$(cat "${ROOTS[1]}/app/cfg/cfg_nic0")
lines=$(log_lines 1)
dns=$(hex_of '192.0.2.153\r\n192.0.2.154\r\n192.0.2.55\r\n198.51.100.100')  # 52 bytes
out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" "${SAME[@]}" "1.6=$dns")
expect_eq "cut DNS text: refused" "2 cells: (3,2)=01 (0,1)=00" "$(outcome "$out")"
expect_contains "cut DNS text: the trace says why" \
  "setup refused: cell (1,6) has 52 bytes, more than 50" "$(sim_output "$NAME" 1)"
expect_eq "cut DNS text: resolver file unchanged" "$resolver_before" \
  "$(cat "${ROOTS[1]}/etc/resolv.conf")"
expect_eq "cut DNS text: nothing ran" "" "$(new_log 1 "$lines")"

# --- addresses that would strand the appliance: refused, nothing changed ------------------------
for case in "C00002FF FFFFFF00|192.0.2.255 is the broadcast address of netmask 255.255.255.0" \
  "C0000200 FFFFFF00|192.0.2.0 is the network address of netmask 255.255.255.0" \
  "C000020B FF00FF00|netmask 255.0.255.0 is not contiguous"; do
  IFS='|' read -r cells trace <<<"$case"
  read -r ip mask <<<"$cells"
  lines=$(log_lines 1)
  out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" 0.0=01 1.0=00 "1.2=$ip" "1.4=$mask")
  expect_eq "$trace: refused" "2 cells: (3,2)=01 (0,1)=00" "$(outcome "$out")"
  expect_contains "$trace: traced" "set ip refused: $trace" "$(sim_output "$NAME" 1)"
  expect_eq "$trace: nothing ran" "" "$(new_log 1 "$lines")"
  expect_contains "$trace: eth0 keeps its address" "inet addr:192.0.2.11 " "$(eth0)"
  expect_eq "$trace: saved script unchanged" "$saved_before" "$(cat "${ROOTS[1]}/app/cfg/cfg_nic0")"
done

# --- binary cells wider than their fields are read by their first bytes -------------------------
out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" 0.0=04000000)
expect_eq "sub-function of 4 bytes: understood" "2 cells: (3,2)=01 (0,1)=01" "$(outcome "$out")"
out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" 0.0=0500 1.0=0000 1.2=C000020B00 \
  1.4=FFFFFF00)
expect_eq "sub-function, mode and address wider: understood" "2 cells: (3,2)=01 (0,1)=01" \
  "$(outcome "$out")"
expect_contains "wider cells: the address was applied" "inet addr:192.0.2.11 " "$(eth0)"
out=$(ask "$NAME" 192.0.2.11 20 1 2 3 "${MACS[1]}" "$KEY" 0.0=05 1.0=00 1.2=C00002 1.4=FFFFFF00)
expect_eq "an address of 3 bytes: refused" "2 cells: (3,2)=01 (0,1)=00" "$(outcome "$out")"

# --- a user id full of control bytes cannot forge trace lines ------------------------------------
user=$(hex_of 'ad\033[2J\nFormat complete!!!')
out=$(ask "$NAME" 192.0.2.11 20 2 5 1 "${MACS[1]}" "$KEY" 11.0=01 "3.0=$user" 3.1:wrong)
expect_eq "hostile user id: two refusals" "$(printf '%s\n' '1 cells: (0,1)=00' '1 cells: (0,1)=00')" \
  "$(outcome "$out")"
output=$(sim_output "$NAME" 1)
expect_contains "hostile user id: printed escaped" \
  'error:userid=ad\x1B[2J\x0AFormat complete!!! sys_userid=admin' "$output"
expect_eq "hostile user id: no forged line, no escape byte" "0 0" \
  "$(printf '%s\n' "$output" | grep -c '^Format complete!!!') $(printf '%s' "$output" | grep -c $'\033')"

# --- self-updates whose new daemon never serves: failure, and the old daemon keeps serving -------
rm -f "${ROOTS[1]}/tmp/vesk"
lines=$(log_lines 1)
out=$(ask "$NAME" 192.0.2.11 30 2 5 1 "${MACS[1]}" "$KEY" 11.0=04 "${RIGHT[@]}")
expect_eq "self-update without /tmp/vesk: accepted, then failed" \
  "$(printf '%s\n' '2 cells: (0,1)=01 (11,6)=00' '2 cells: (0,1)=01 (11,6)=02')" "$(outcome "$out")"
expect_contains "self-update without /tmp/vesk: traced" \
  "self update refused: /tmp/vesk is missing or not a regular file" "$(sim_output "$NAME" 1)"
expect_eq "self-update without /tmp/vesk: nothing ran" "" "$(new_log 1 "$lines")"
still_serving 1 "self-update without /tmp/vesk"

printf '#!/bin/sh\nexit 0\n' >"${ROOTS[1]}/tmp/vesk"  # a new daemon that ends at once
out=$(ask "$NAME" 192.0.2.11 30 2 5 1 "${MACS[1]}" "$KEY" 11.0=04 "${RIGHT[@]}")
expect_eq "self-update whose daemon ends at once: accepted, then failed" \
  "$(printf '%s\n' '2 cells: (0,1)=01 (11,6)=00' '2 cells: (0,1)=01 (11,6)=02')" "$(outcome "$out")"
expect_contains "self-update whose daemon ends at once: traced" \
  "self update failed: the new daemon ended" "$(sim_output "$NAME" 1)"
still_serving 1 "self-update whose daemon ends at once"
expect_eq "self-updates: the daemon never exited" "" \
  "$(grep -E '^(exit|killed) ' "${ROOTS[1]}/sim/boot.log" || true)"

# --- factory MAC addresses no interface can own: refused, nothing runs --------------------------
env_before=$(cat "${ROOTS[2]}/sim/state/fw_env")
for case in "00:00:00:00:00:00|all-zero" "FF:FF:FF:FF:FF:FF|broadcast" "01:00:5E:00:00:01|group"; do
  IFS='|' read -r mac what <<<"$case"
  lines=$(log_lines 2)
  out=$(ask "$NAME" 192.0.2.12 10 1 6 1 "${MACS[2]}" "$KEY" "1.16:$mac" "${RIGHT[@]}")
  expect_eq "factory MAC $mac: not written" "2 cells: (0,1)=00 (3,2)=01" "$(outcome "$out")"
  expect_contains "factory MAC $mac: traced" "Set Factory MAC refused: $what address" \
    "$(sim_output "$NAME" 2)"
  expect_eq "factory MAC $mac: nothing ran" "" "$(new_log 2 "$lines" | grep -v '^fw_printenv' || true)"
done
expect_eq "factory MAC: the boot loader's environment unchanged" "$env_before" \
  "$(cat "${ROOTS[2]}/sim/state/fw_env")"
still_serving 2 "factory MAC refusals"

sim_finish
