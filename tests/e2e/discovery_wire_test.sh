#!/usr/bin/env bash
# Discovery and server information on the wire, read with the project's codec: the start-up
# announcement, discovery replies of three appliances at once with the values of their
# profiles, server information with and without the RAID status and boot marker, requests that
# the daemon must drop, credentials that server information ignores, and an appliance whose link
# speed the daemon does not know.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (own profile: no manifest, no /hddboot, no /tmp/rss)
#                        +-- nas2 192.0.2.12 (raid1)
#                        \-- nas3 192.0.2.13 (one disk)
#   second simulation: one appliance whose eth0 reports 2500 Mb/s
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require

NAME=e2ediscwire
SLOW=e2ediscslow

# nas1's profile: a mirrored data volume (from raid1) but no manifest, no boot marker, no RAID
# status file; two DNS servers, a serial number ending in a newline, a host name of its own.
PROFILE="$TEST_TMP/bare"
mkdir -p "$PROFILE/etc" "$PROFILE/img"
echo raid1 >"$PROFILE/.parent"
printf '/app/manifest.txt\n/hddboot\n/tmp/rss\n' >"$PROFILE/.remove"
printf 'search lan\nnameserver 192.0.2.61\nnameserver 192.0.2.62\n' >"$PROFILE/etc/resolv.conf"
printf 'VT22TEST0042\n' >"$PROFILE/img/serial_number"
echo vault >"$PROFILE/etc/hostname"

sim_start "$NAME" --appliances 3 --profile "$PROFILE" --profile raid1 --profile one-disk
MACS=()
for i in 1 2 3; do
  MACS[i]=$(sim_appliance "$NAME" "$i" mac)
done
ZERO_MAC=00:00:00:00:00:00
ZERO_KEY=0000000000000000
KEY=5A17C3E40B9D2F61

# --- the start-up announcement, caught as nas1 boots again ---------------------------------------
listened="$TEST_TMP/listen"
# Started without a shell function in between, so that its id is the probe's own (vesk-sim
# and ip netns exec replace themselves with it).
"$VESK_SIM" exec pc --name "$NAME" -- "$VESK_PROBE" listen 11001 40 >"$listened" 2>&1 &
listener=$!
disown "$listener"  # ended below, by its id, without a job report
sim_wait 10 grep -q listening "$listened" || fail "listener ready"
sim_exec "$NAME" nas1 reboot
announced() { grep -q "^from 192.0.2.11:11000, 44 bytes: 01 07" "$listened"; }
if sim_wait 30 announced; then
  announcement=$(grep "^from 192.0.2.11:11000, 44 bytes: 01 07" "$listened" | head -n1)
  mac_bytes=$(mac_hex "${MACS[1]}" | sed 's/../& /g; s/ $//')
  # Header: command 1, subcode 7, zero address and key, payload length 22; then the MAC cell and
  # the address cell (192.0.2.11), unscrambled (the key is zero).
  expect_contains "announcement header" \
    "01 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 16 00 00 00" "$announcement"
  expect_contains "announcement cells: MAC and address of eth0" \
    "01 01 06 00 00 00 $mac_bytes 01 02 04 00 00 00 C0 00 02 0B" "$announcement"
else
  fail "announcement of nas1 after its boot: $(cat "$listened")"
fi
kill "$listener" 2>/dev/null

# --- discovery: three appliances answer one request ------------------------------------------------
out=$(ask "$NAME" 255.255.255.255 10 3 1 1 "$ZERO_MAC" "$ZERO_KEY")
replies=$(reply_lines "$out")
expect_eq "three discovery replies" 3 "$(printf '%s\n' "$replies" | grep -c .)"
ORDER="(2,0) (2,1) (2,2) (2,3) (2,9) (1,0) (1,1) (1,2) (1,3) (1,4) (1,5) (1,6) (1,8) (1,9) (1,10) (1,11)"
for i in 1 2 3; do
  line=$(printf '%s\n' "$replies" | grep "from 192.0.2.1$i,")
  expect_eq "nas$i: 16 cells in their order" "$ORDER" "$(cell_order "$line")"
  expect_eq "nas$i: MAC cell" "$(mac_hex "${MACS[i]}")" "$(cell_hex "$line" 1 1)"
  expect_eq "nas$i: address cell" "C000020$(printf '%X' $((10 + i)))" "$(cell_hex "$line" 1 2)"
  expect_eq "nas$i: address looked up again" "$(cell_hex "$line" 1 2)" "$(cell_hex "$line" 1 10)"
  expect_eq "nas$i: netmask looked up again" FFFFFF00 "$(cell_hex "$line" 1 11)"
  expect_eq "nas$i: interface name" "$(hex_of eth0)" "$(cell_hex "$line" 1 8)"
done
bare=$(printf '%s\n' "$replies" | grep "from 192.0.2.11,")
expect_eq "no manifest: empty model type" "" "$(cell_hex "$bare" 2 0)"
expect_eq "no manifest: empty producer" "" "$(cell_hex "$bare" 1 9)"
expect_eq "host name" "$(hex_of vault)" "$(cell_hex "$bare" 2 1)"
expect_eq "two DNS servers joined by CR LF" "$(hex_of '192.0.2.61\r\n192.0.2.62')" \
  "$(cell_hex "$bare" 1 6)"
expect_eq "serial number keeps its newline" "$(hex_of 'VT22TEST0042\n')" "$(cell_hex "$bare" 2 3)"
expect_eq "disk present" 01 "$(cell_hex "$bare" 2 9)"
expect_eq "static address mode" 00 "$(cell_hex "$bare" 1 0)"
expect_eq "gateway" C00002FE "$(cell_hex "$bare" 1 3)"
full=$(printf '%s\n' "$replies" | grep "from 192.0.2.12,")
expect_eq "with a manifest: model type" "$(hex_of VT-NAS220)" "$(cell_hex "$full" 2 0)"
expect_eq "with a manifest: producer" "$(hex_of Vantor)" "$(cell_hex "$full" 1 9)"

setup_run "$NAME" discover --timeout 2
expect_eq "vesk-setup lists three appliances (header + 3)" 4 "$(printf '%s\n' "$OUT" | grep -c .)"

# --- server information ----------------------------------------------------------------------------
CRED=(3.0:admin "3.1:$PASSWORD")
out=$(ask "$NAME" 192.0.2.12 10 1 2 1 "${MACS[2]}" "$KEY" "${CRED[@]}")
raid1=$(reply_lines "$out")
expect_eq "server information with every file: 30 cells" 30 "$(cell_count "$raid1")"
expect_eq "mirrored md0 with the boot marker: level '1'" "$(hex_of 1)" "$(cell_hex "$raid1" 5 0)"
expect_contains "tray 3 empty: number, size, model, revision, state" \
  "(4,0)=03 (4,1)=00000000 (4,2)=30 (4,3)=30 (4,4)=30 (5,0)" "$raid1"
expect_contains "status cells first" "30 cells: (3,2)=01 (0,1)=01 (4,0)=01" "$raid1"

out=$(ask "$NAME" 192.0.2.11 10 1 2 1 "${MACS[1]}" "$KEY" "${CRED[@]}")
bare=$(reply_lines "$out")
expect_eq "without /tmp/rss: 29 cells" 29 "$(cell_count "$bare")"
expect_contains "without /tmp/rss: (5,1) followed by (6,0)" "(5,1)=$(cell_hex "$bare" 5 1) (6,0)=" \
  "$bare"
expect_eq "without /hddboot: level 'N'" "$(hex_of N)" "$(cell_hex "$bare" 5 0)"

# --- server information ignores the credentials --------------------------------------------------
right=$(reply_lines "$(ask "$NAME" 192.0.2.13 10 1 2 1 "${MACS[3]}" "$KEY" "${CRED[@]}")")
wrong=$(reply_lines "$(ask "$NAME" 192.0.2.13 10 1 2 1 "${MACS[3]}" "$KEY" 3.0:admin 3.1:nope)")
none=$(reply_lines "$(ask "$NAME" 192.0.2.13 10 1 2 1 "${MACS[3]}" "$KEY")")
expect_contains "right password answered" "30 cells" "$right"
expect_eq "a wrong password gets the same reply" "$right" "$wrong"
expect_eq "no credentials get the same reply" "$right" "$none"

# --- requests the daemon drops, then one it answers -----------------------------------------------
boots_before=$(grep -c '^daemon ' "$(sim_root "$NAME" 3)/sim/boot.log")
other_mac="${MACS[3]%:*}:7e"
for case in "wrong MAC|$other_mac|$KEY|" "all-zero key|${MACS[3]}|$ZERO_KEY|" \
  "bad checksum|${MACS[3]}|$KEY|--bad-checksum"; do
  IFS='|' read -r what mac key flag <<<"$case"
  out=$(ask "$NAME" 192.0.2.13 3 1 2 1 "$mac" "$key" ${flag:+"$flag"} "${CRED[@]}")
  expect_contains "$what: no reply" "replies 0" "$out"
done
out=$(ask "$NAME" 192.0.2.13 10 1 2 1 "${MACS[3]}" "$KEY" "${CRED[@]}")
expect_eq "a good request afterwards is answered as before" "$right" "$(reply_lines "$out")"
expect_eq "the same daemon answered (no restart)" "$boots_before" \
  "$(grep -c '^daemon ' "$(sim_root "$NAME" 3)/sim/boot.log")"

# --- an unknown link speed: no active interface, still discovered --------------------------------
if sim_up "$SLOW" --appliances 1 --link-speed 2500 >/dev/null; then
  expect_contains "daemon reports the unknown speed" "Unknown! (2500)" "$(sim_output "$SLOW" 1)"
  setup_run "$SLOW" discover --timeout 3
  expect_eq "discovered despite the unknown speed" 0 "$RC"
  expect_contains "listed with its address" "192.0.2.11" "$OUT"
else
  fail "simulation with an unknown link speed up"
fi

sim_finish
