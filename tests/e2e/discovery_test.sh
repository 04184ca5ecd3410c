#!/usr/bin/env bash
# vesk-setup discover, info, watch and decode against two simulated appliances.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks)
#                        \-- nas2 192.0.2.12 (one disk)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2esetupdisc
sim_start "$NAME" --appliances 2 --profile two-disks --profile one-disk

# Discovery: one row per appliance, exit 0.
setup_run "$NAME" discover --timeout 2
expect_eq "discover exit status" 0 "$RC"
expect_eq "discover rows (header + 2)" 3 "$(printf '%s\n' "$OUT" | grep -c .)"
expect_contains "nas1 listed" "192.0.2.11" "$OUT"
expect_contains "nas2 listed" "192.0.2.12" "$OUT"
MAC1=$(mac_of "$NAME" 192.0.2.11)
expect_eq "nas1 MAC form" 17 "${#MAC1}"

setup_run "$NAME" discover --timeout 2 --json
expect_contains "discover JSON carries nas1's MAC" "\"mac\":\"$MAC1\"" "$OUT"
expect_contains "discover JSON carries the mode" '"mode":"static"' "$OUT"

# Two utilities at once: both bind port 11001 and both see both replies.
first=$TEST_TMP/first
sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 2 >"$first" 2>&1 &
second=$(sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 2 2>&1)
wait
expect_eq "first of two utilities sees both" 3 "$(grep -c . "$first")"
expect_eq "second of two utilities sees both" 3 "$(printf '%s\n' "$second" | grep -c .)"
rm -f "$first"

# Server information by MAC, by address and by host name reaches the same appliance.
HOST1=$(sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 2 | awk '$2 == "192.0.2.11" { print $6 }')
for target in "$MAC1" 192.0.2.11 "$HOST1"; do
  setup_run "$NAME" info "$target"
  expect_eq "info $target exit status" 0 "$RC"
  expect_contains "info $target names the appliance" "appliance $MAC1" "$OUT"
  expect_contains "info $target tray 1 ready" "tray 1: ready" "$OUT"
  expect_not_contains "info $target: no third tray on a two-disk model" "tray 3" "$OUT"
done
setup_run "$NAME" info 192.0.2.12 --json
expect_contains "info JSON trays" '"trays":[' "$OUT"
expect_contains "info JSON version" '"version":"' "$OUT"

# No such appliance: exit 1 with one line; a malformed target: exit 2.
setup_run "$NAME" info 02:00:00:00:00:99 --timeout 2
expect_eq "info of an absent MAC exits 1" 1 "$RC"
expect_contains "info of an absent MAC says so" "no appliance 02:00:00:00:00:99 answered" "$OUT"
setup_run "$NAME" info 192.0.2.99 --timeout 2
expect_eq "info of an absent address exits 1" 1 "$RC"
setup_run "$NAME" info not_a:target
expect_eq "a malformed target exits 2" 2 "$RC"

# watch prints the replies that pass on port 11001, decoded.
watched=$TEST_TMP/watched
# The watcher is ready once one more socket is bound to 0.0.0.0:11001 (vesk-sim may hold one);
# count the bound sockets before it starts, so a quick watcher is not counted twice.
watchers_bound() {
  [ "$(sim_exec "$NAME" pc cat /proc/net/udp | grep -c '00000000:2AF9')" -ge "$1" ]
}
before=$(sim_exec "$NAME" pc cat /proc/net/udp | grep -c '00000000:2AF9' || true)
sim_exec "$NAME" pc timeout 6 "$VESK_SETUP" watch >"$watched" 2>&1 &
watcher=$!
sim_wait 5 watchers_bound $((before + 1)) || fail "watch binds port 11001"
setup_run "$NAME" discover --timeout 1
wait "$watcher"
expect_file_contains "watch shows discovery replies" "discovery reply (command 1, subcode 2)" "$watched"
expect_file_contains "watch names the cells" "(1,1) MAC address [6]: $MAC1" "$watched"
rm -f "$watched"

# decode needs no network: a one-cell reply to 192.168.1.10, whole and cut by one digit.
EXAMPLE="0202C0A8010A0000 0000000000000000 07000000 00010100000001 15F5"
setup_run "$NAME" decode "$EXAMPLE"
expect_eq "decode exit status" 0 "$RC"
expect_contains "decode checksum verdict" "checksum 15f5 (matches)" "$OUT"
expect_contains "decode cell" "(0,1) result [1]: 1" "$OUT"
setup_run "$NAME" decode "${EXAMPLE%?}"
expect_eq "decode of an odd hex text exits 2" 2 "$RC"

sim_finish
