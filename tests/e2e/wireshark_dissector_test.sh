#!/usr/bin/env bash
# The Wireshark dissector (tools/wireshark/vesk.lua) against vesk-setup decode: the simulator's
# hub records an end-to-end session (announcements, discovery, server information, setup
# commands, maintenance and factory MAC requests with their replies, and a request with a bad
# checksum), tshark decodes the capture with the dissector, and for every datagram of it the
# header, checksum and cells that tshark shows must read exactly as "vesk-setup decode" prints
# them, the replies unscrambled with the key of the request that the dissector matched to them.
# Every keyed reply must find its request, and the bad checksum must carry expert info.
#
#   PC 192.0.2.1 --- hub (pcap) --- nas1 192.0.2.11 (two disks, short RAID timings)
#                               \-- nas2 192.0.2.12 (factory mode)
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require
command -v tshark >/dev/null || sim_skip "needs tshark"
LUA="$(cd "$(dirname "$0")/../.." && pwd)/tools/wireshark/vesk.lua"

NAME=e2ewireshark
sim_start "$NAME" --appliances 2 --pcap "$TEST_TMP/hub.pcap" \
  --profile "$(dirname "$0")/profiles/raid-two-disks" --profile factory

# The session: each kind of request once at least, each answered.
MAC1=$(mac_of "$NAME" 192.0.2.11)
MAC2=$(mac_of "$NAME" 192.0.2.12)
setup_run "$NAME" info "$MAC1"
expect_eq "info" 0 "$RC"
setup_run "$NAME" set-time "$MAC1" "2024-03-15 09:30:05"
expect_eq "set-time" 0 "$RC"
setup_run "$NAME" create-raid "$MAC1" 1 --timeout 120 --yes
expect_eq "create-raid" 0 "$RC"
setup_run "$NAME" set-network "$MAC1" --ip 192.0.2.11 --netmask 255.255.255.0 --now
expect_eq "set-network" 0 "$RC"
RC=0
sim_exec "$NAME" pc env VESK_PASSWORD=wrong "$VESK_SETUP" format "$MAC1" --yes >/dev/null 2>&1 || RC=$?
expect_eq "format with a wrong password is refused" 4 "$RC"
RC=0
sim_exec "$NAME" pc env VESK_PASSWORD=wrong "$VESK_SETUP" factory-mac "$MAC2" 02:00:00:00:77:03 --yes \
  >/dev/null 2>&1 || RC=$?
expect_eq "factory-mac with a wrong password is refused" 4 "$RC"
out=$(ask "$NAME" 192.0.2.11 2 1 2 1 "$MAC1" 00112233445566F7 --bad-checksum 3.0:admin)
expect_eq "the request with a bad checksum gets no answer" "" "$(reply_lines "$out")"
setup_run "$NAME" discover --timeout 2
sim_down "$NAME" >/dev/null 2>&1

# One line per datagram from tshark, then each turned into the text of vesk-setup decode.
SEP=$'\x1f'  # between the values of one field
TAB=$'\x1d'  # between fields (not white space, so that empty fields stay apart)
fields=(frame.number udp.length udp.payload vesk.kind vesk.command vesk.subcode vesk.state
  vesk.address vesk.key vesk.length vesk.checksum vesk.checksum.status vesk.checksum.expected
  vesk.trailing vesk.unscramble_key vesk.request_frame vesk.cell.group vesk.cell.item
  vesk.cell.name vesk.cell.length vesk.cell.present vesk.cell.value)
args=()
for field in "${fields[@]}"; do args+=(-e "$field"); done
tshark -X lua_script:"$LUA" -r "$TEST_TMP/hub.pcap" -Y vesk -T fields -E "separator=$TAB" -E occurrence=a \
  -E "aggregator=$SEP" "${args[@]}" >"$TEST_TMP/fields" 2>"$TEST_TMP/tshark.err"
expect_eq "tshark ran without a Lua error" "" "$(grep -iv 'running as user' "$TEST_TMP/tshark.err")"

# The text vesk-setup decode would print, from the dissector's fields.
as_decode_text() {
  local udp_length="$1" kind="$2" command="$3" subcode="$4" state="$5" address="$6" key="$7"
  local length="$8" checksum="$9" status="${10}" expected="${11}" trailing="${12}"
  local groups="${13}" items="${14}" names="${15}" lengths="${16}" presents="${17}" values="${18}"
  printf '%s (command %s, subcode %s), %s bytes: %s\n' "$kind" "$command" "$subcode" \
    $((udp_length - 8)) "$state"
  printf 'address %s, key %s, payload %s bytes\n' "$address" "$key" "$length"
  case "$status" in
    matches) printf 'checksum %s (matches)\n' "$checksum" ;;
    bad) printf 'checksum %s (expected %s)\n' "$checksum" "$expected" ;;
    *) printf '%s\n' "$status" ;;
  esac
  local -a g=() i=() n=() l=() p=() v=()
  [ -z "$groups" ] || {
    IFS="$SEP" read -r -a g <<<"$groups"
    IFS="$SEP" read -r -a i <<<"$items"
    IFS="$SEP" read -r -a n <<<"$names"
    IFS="$SEP" read -r -a l <<<"$lengths"
    IFS="$SEP" read -r -a p <<<"$presents"
    IFS="$SEP" read -r -a v <<<"$values"
  }
  local k size
  for k in "${!g[@]}"; do
    size="${l[k]}"
    [ "${l[k]}" -gt "${p[k]}" ] && size="${l[k]}, only ${p[k]} present"
    printf '  (%s,%s) %s [%s]: %s\n' "${g[k]}" "${i[k]}" "${n[k]}" "$size" "${v[k]}"
  done
  [ -z "$trailing" ] || printf '%s bytes after the checksum\n' "$trailing"
}

datagrams=0 keyed_replies=0 matched=0 bad_checksums=0 mismatches=0
declare -A kinds=()
while IFS="$TAB" read -r frame udp_length payload kind command subcode state address key length \
  checksum status expected trailing unscramble_key request_frame groups items names lengths \
  presents values; do
  datagrams=$((datagrams + 1))
  kinds["$kind"]=1
  payload="${payload//:/}"
  unscramble_key="${unscramble_key//:/}"
  case "$command/$subcode" in
    2/2 | 2/4 | 5/2 | 6/2)
      keyed_replies=$((keyed_replies + 1))
      [ -n "$request_frame" ] && matched=$((matched + 1))
      ;;
  esac
  [ "$status" = bad ] && bad_checksums=$((bad_checksums + 1))
  decode_args=("$payload")
  [ -n "$unscramble_key" ] && decode_args+=(--key "$unscramble_key")
  want=$("$VESK_SETUP" decode "${decode_args[@]}" 2>&1)
  got=$(as_decode_text "$udp_length" "$kind" "$command" "$subcode" "$state" "$address" "$key" \
    "$length" "$checksum" "$status" "$expected" "$trailing" "$groups" "$items" "$names" \
    "$lengths" "$presents" "$values")
  if [ -z "$unscramble_key" ] && [ "${length:-0}" -gt 0 ]; then
    got="(no key)"
  fi
  if [ "$got" != "$want" ]; then
    mismatches=$((mismatches + 1))
    fail "frame $frame: the dissector shows"
    printf '%s\n' "$got" | sed 's/^/    /'
    echo "  where vesk-setup decode says"
    printf '%s\n' "$want" | sed 's/^/    /'
  fi
done <"$TEST_TMP/fields"

expect_eq "every datagram reads as vesk-setup decode reads it ($datagrams datagrams)" 0 "$mismatches"
for kind in announcement "discovery request" "discovery reply" "server information request" \
  "server information reply" "setup command" "setup reply" "maintenance request" \
  "maintenance reply" "factory MAC request" "factory MAC reply"; do
  [ -n "${kinds[$kind]:-}" ] && pass "the capture holds a $kind" || fail "the capture holds no $kind"
done
[ "$keyed_replies" -gt 0 ] && expect_eq "every keyed reply found its request" "$keyed_replies" "$matched"
expect_eq "one datagram with a bad checksum" 1 "$bad_checksums"
expect_contains "the bad checksum has expert info" "Bad checksum" \
  "$(tshark -X lua_script:"$LUA" -r "$TEST_TMP/hub.pcap" -Y 'vesk.checksum.status == "bad"' -V 2>/dev/null)"
# A failing run keeps its capture for a look with the dissector.
[ "$CHECKS_FAILED" -eq 0 ] || cp "$TEST_TMP/hub.pcap" "$VESK_BUILD_DIR/e2ewireshark-hub.pcap"
sim_finish
