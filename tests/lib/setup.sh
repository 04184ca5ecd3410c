# shellcheck shell=bash
# shellcheck disable=SC2034  # OUT, RC and PASSWORD are read by the tests that source this file
# Helpers of the vesk-setup end-to-end tests, on top of sim.sh.
#
#   setup_run NAME ARGS...        runs vesk-setup on the PC of simulation NAME; sets OUT (stdout,
#                                 stderr after it) and RC (exit status)
#   mac_of NAME ADDRESS           the MAC address of the appliance at ADDRESS, by a discovery
#   $PASSWORD                     the administrator's password
#   $PASSWORD_FILE                a file that holds it, for --password-file

# shellcheck source=sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/sim.sh"

VESK_SETUP="${VESK_SETUP:-$VESK_BUILD_DIR/src/setup/vesk-setup}"
PASSWORD=qorvi
PASSWORD_FILE="$TEST_TMP/password"
echo "$PASSWORD" >"$PASSWORD_FILE"

setup_require() {
  sim_require
  [ -x "$VESK_SETUP" ] || sim_skip "no vesk-setup at $VESK_SETUP"
}

setup_run() {
  local name="$1"
  shift
  RC=0
  OUT=$(sim_exec "$name" pc "$VESK_SETUP" "$@" 2>&1) || RC=$?
}

mac_of() {
  sim_exec "$1" pc "$VESK_SETUP" discover --timeout 2 | awk -v ip="$2" '$2 == ip { print $1 }'
}
