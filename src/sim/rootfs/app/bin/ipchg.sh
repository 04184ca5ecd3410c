#!/bin/sh
# The firmware's address-change hook (simulated): records the new address of an interface in
# /sim/state/ipchg ("IF IP MASK BCAST"); the interface itself was set by ifconfig before.
. /sim/lib.sh
log_argv "$@"
echo "$*" >"$SIM_STATE/ipchg"
