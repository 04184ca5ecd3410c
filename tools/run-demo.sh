#!/usr/bin/env bash
# `make run`: brings up a simulated LAN of three appliances with different profiles, shows each
# daemon's start-up announcement as the PC side received and decoded it, lets the setup command
# line discover them and describe one, and says how to go on and how to stop.
#
#   bash tools/run-demo.sh            (as root, after `make build`; BUILD_DIR overrides build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/default}"
SIM="$BUILD_DIR/src/sim/vesk-sim"
SETUP="$BUILD_DIR/src/setup/vesk-setup"
NAME=vesk

[ "$(id -u)" -eq 0 ] || { echo "run-demo: needs root (the simulator makes network namespaces); try: sudo make run" >&2; exit 1; }
[ -x "$SIM" ] || { echo "run-demo: $SIM is missing; run 'make build' first" >&2; exit 1; }
[ -x "$SETUP" ] || { echo "run-demo: $SETUP is missing; run 'make build' first" >&2; exit 1; }

# A demo left from an earlier run is replaced.
"$SIM" down --name "$NAME" >/dev/null 2>&1 || true

echo "== bringing up the simulated LAN: a PC and three appliances"
"$SIM" up --name "$NAME" --appliances 3 --profile two-disks --profile one-disk --profile raid1
echo
echo "== start-up announcements received on the PC's lan0 (UDP port 11001), decoded"
if grep -q '^from' "/run/vesk-sim/$NAME/announcements.log"; then
  grep '^from' "/run/vesk-sim/$NAME/announcements.log" | sed 's/^/   /'
else
  echo "   (none: this build of the daemon sends no announcement yet)"
fi

SETUP=$(realpath "$SETUP")
SIM=$(realpath "$SIM")
echo
echo "== vesk-setup discover, run on the PC: every appliance answers the broadcast"
"$SIM" exec pc --name "$NAME" -- "$SETUP" discover || true
echo
echo "== vesk-setup info 192.0.2.11: the first appliance describes its disks, RAID and services"
"$SIM" exec pc --name "$NAME" -- "$SETUP" info 192.0.2.11 || true

cat <<EOF2

== the simulation is up; it stays up until you stop it
   talk to the appliances from the PC:   $SIM exec pc -- $SETUP discover
                                          $SIM exec pc -- $SETUP info 192.0.2.11
   a shell on an appliance:               $SIM exec nas1 -- sh
   what the daemon printed / ran:         $SIM output nas1   /   $SIM log nas1
   state of the LAN:                      $SIM status
   stop everything:                       $SIM down
EOF2
