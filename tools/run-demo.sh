#!/usr/bin/env bash
# `make run`: brings up a simulated LAN of three appliances with different profiles, shows each
# daemon's start-up announcement as the PC side received and decoded it, lets the setup command
# line discover them and describe one, and says how to go on and how to stop.
#
#   bash tools/run-demo.sh            (as root, after `make build`; BUILD_DIR overrides build/default)
#
# The simulation is named "vesk" (VESK_RUN_NAME=NAME picks another). A simulation of that name
# that an earlier `make run` left is replaced; one that somebody else brought up is left alone,
# and the demo stops with a line that says so.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build/default}"
SIM="$BUILD_DIR/src/sim/vesk-sim"
SETUP="$BUILD_DIR/src/setup/vesk-setup"
NAME="${VESK_RUN_NAME:-vesk}"

[ "$(id -u)" -eq 0 ] || { echo "run-demo: needs root (the simulator makes network namespaces); try: sudo make run" >&2; exit 1; }
[ -x "$SIM" ] || { echo "run-demo: $SIM is missing; run 'make build' first" >&2; exit 1; }
[ -x "$SETUP" ] || { echo "run-demo: $SETUP is missing; run 'make build' first" >&2; exit 1; }

MARK="/run/vesk-sim/$NAME/made-by-make-run"
if [ -e "/run/vesk-sim/$NAME" ] || ip netns list 2>/dev/null | grep -q "^$NAME-pc\( \|$\)"; then
  if [ ! -f "$MARK" ]; then
    echo "run-demo: a simulation named '$NAME' is up and was not started by make run; it is left as it is." >&2
    echo "run-demo: bring it down ($SIM down --name $NAME) or pick another name: make run VESK_RUN_NAME=demo" >&2
    exit 1
  fi
  # A demo left from an earlier run is replaced.
  "$SIM" down --name "$NAME" >/dev/null
fi

echo "== bringing up the simulated LAN: a PC and three appliances"
"$SIM" up --name "$NAME" --appliances 3 --profile two-disks --profile one-disk --profile raid1
touch "$MARK"
echo
echo "== start-up announcements received on the PC's lan0 (UDP port 11001), decoded"
if grep -q '^from' "/run/vesk-sim/$NAME/announcements.log"; then
  grep '^from' "/run/vesk-sim/$NAME/announcements.log" | sed 's/^/   /'
else
  echo "   (none: this build of the daemon sends no announcement yet)"
fi

SETUP=$(realpath "$SETUP")
SIM=$(realpath "$SIM")
N=""
[ "$NAME" = vesk ] || N=" --name $NAME"
echo
echo "== vesk-setup discover, run on the PC: every appliance answers the broadcast"
"$SIM" exec pc --name "$NAME" -- "$SETUP" discover || true
echo
echo "== vesk-setup info 192.0.2.11: the first appliance describes its disks, RAID and services"
"$SIM" exec pc --name "$NAME" -- "$SETUP" info 192.0.2.11 || true

echo
echo "== vesk-setup serve: the same in a web page, served from the PC"
# A forwarder on this machine's 127.0.0.1 carries the page into the PC's namespace; both the
# server and the forwarder live in that namespace, so 'vesk-sim down' ends them with the rest.
STATE="/run/vesk-sim/$NAME"
PC_NETNS=$("$SIM" status --name "$NAME" --json |
  /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["pc"]["namespace"])' || true)
WEB_URL=""
if [ -x /usr/bin/python3 ] && [ -n "$PC_NETNS" ]; then
  setsid /usr/bin/python3 tools/web-forward.py --netns "$PC_NETNS" --ports 8080-8099 \
    >"$STATE/web-forward.log" 2>&1 </dev/null &
  for _ in $(seq 50); do grep -q '^listening\|^web-forward' "$STATE/web-forward.log" && break; sleep 0.1; done
  WEB_PORT=$(sed -n 's/^listening 127.0.0.1://p' "$STATE/web-forward.log")
  if [ -n "$WEB_PORT" ]; then
    "$SIM" exec pc --name "$NAME" -- setsid "$SETUP" serve --listen "127.0.0.1:$WEB_PORT" \
      >"$STATE/serve.log" 2>&1 </dev/null &
    for _ in $(seq 50); do grep -q '#token=' "$STATE/serve.log" && break; sleep 0.1; done
    WEB_URL=$(sed -n 's/^vesk-setup serve: open //p' "$STATE/serve.log")
  fi
fi
if [ -n "$WEB_URL" ]; then
  echo "   open in a browser on this machine:   $WEB_URL"
  echo "   (127.0.0.1:$WEB_PORT here is carried into the PC's namespace; the token in the URL"
  echo "    is the key to the page; the server runs until 'vesk-sim down')"
else
  echo "   (the web page could not be started:"
  sed 's/^/    /' "$STATE/web-forward.log" "$STATE/serve.log" 2>/dev/null || true
  echo "   )"
fi

cat <<EOF2

== the simulation is up; it stays up until you stop it
   the web page:                          ${WEB_URL:-(not started)}
   talk to the appliances from the PC:   $SIM exec pc$N -- $SETUP discover
                                          $SIM exec pc$N -- $SETUP info 192.0.2.11
   a shell on an appliance:               $SIM exec nas1$N -- sh
   copy a file onto an appliance:         $SIM put nas1$N FILE /tmp/firmware
   what the daemon printed / ran:         $SIM output nas1$N   /   $SIM log nas1$N
   state of the LAN:                      $SIM status$N
   reboot / power on an appliance:        $SIM reboot nas1$N   /   $SIM power-on nas1$N
   the administrator (format, install):   user id admin, password qorvi
   stop everything:                       $SIM down$N
EOF2
