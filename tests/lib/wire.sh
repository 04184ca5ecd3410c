# shellcheck shell=bash
# Helpers of the end-to-end tests that look at the datagrams themselves, on top of setup.sh.
# Raw requests are built and replies unscrambled by daemon_probe, which uses the project's codec.
#
#   ask NAME ADDRESS SECONDS REPLIES COMMAND SUBCODE MAC KEY [CELL...]
#                          runs "daemon_probe ask" on the PC of simulation NAME (MAC as
#                          02:76:..., KEY 16 hex digits, cells G.I=HEX or G.I:TEXT); prints its
#                          lines ("reply C/S from IP, N bytes, K cells: (g,i)=HEX ...")
#   reply_lines OUTPUT     the "reply" lines of an ask's output
#   cell_hex LINE G I      the value of the first cell (G,I) of a reply line, in hex
#   cell_count LINE        the number of cells of a reply line
#   cell_order LINE        the cells' (g,i) names of a reply line, in order, blank-separated
#   hex_of TEXT            TEXT as upper-case hex (backslash escapes such as \r\n apply)
#   mac_hex MAC            02:76:73:.. as 027673..

# shellcheck source=setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

VESK_PROBE="${VESK_PROBE:-$VESK_BUILD_DIR/tests/daemon/daemon_probe}"

wire_require() {
  setup_require
  [ -x "$VESK_PROBE" ] || sim_skip "no daemon_probe at $VESK_PROBE"
}

ask() {
  local name="$1" address="$2" seconds="$3" replies="$4" command="$5" subcode="$6" mac="$7"
  local key="$8"
  shift 8
  sim_exec "$name" pc "$VESK_PROBE" ask "$address" "$seconds" "$replies" "$command" "$subcode" \
    "$(mac_hex "$mac")" "$key" "$@" 2>&1
}

reply_lines() { printf '%s\n' "$1" | grep '^reply ' || true; }

cell_hex() {
  printf '%s\n' "$1" | tr ' ' '\n' | awk -v name="($2,$3)=" \
    'index($0, name) == 1 { print substr($0, length(name) + 1); exit }'
}

cell_count() { printf '%s\n' "$1" | sed -n 's/.*, \([0-9]*\) cells:.*/\1/p'; }

cell_order() {
  printf '%s\n' "$1" | tr ' ' '\n' | sed -n 's/^\((\([0-9]*\),\([0-9]*\))\)=.*/\1/p' | tr '\n' ' ' |
    sed 's/ $//'
}

hex_of() { printf '%b' "$1" | od -An -v -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'; }

mac_hex() { printf '%s' "$1" | tr -d ':' | tr 'a-f' 'A-F'; }
