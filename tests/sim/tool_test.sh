#!/usr/bin/env bash
# vesk-sim as a tool: up --help and the profiles, list, status with the current address, put,
# reboot, power-on after a power-off, the log filter, a package whose --message text reaches the
# appliance unchanged and still installs, the caps on output.log and the capture, and what down
# says it did. Each check looks at the simulation's state, not at the command's words alone.
#
#   PC 192.0.2.1 --- hub (capture capped at 4 KiB) --- nas1 192.0.2.11, nas2 192.0.2.12
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3tool
SETUP="$VESK_BUILD_DIR/src/setup/vesk-setup"
DIR=/run/vesk-sim/$NAME

# up --help: every built-in profile is listed, and nothing is brought up.
help=$("$VESK_SIM" up --help 2>&1) && pass "up --help exits 0" || fail "up --help failed"
for profile in "$(dirname "$0")"/../../src/sim/profiles/*/; do
  expect_contains "up --help lists $(basename "$profile")" "  $(basename "$profile") " "$help"
done
[ ! -e "$DIR" ] && pass "up --help brings nothing up" || fail "up --help made $DIR"

sim_up "$NAME" --appliances 2 --pcap "$TEST_TMP/lan.pcap" --log-cap 4k >/dev/null ||
  { fail "up"; sim_finish; exit; }
json() { "$VESK_SIM" status --name "$NAME" --json; }
field() { json | sed "s/.*\"nas$1\"[^}]*\"$2\":\"\\{0,1\\}\\([^\",}]*\\).*/\\1/"; }
boots() { field "$1" boots; }

expect_eq "list names the simulation with its two appliances, both on" "$NAME 2 2" \
  "$("$VESK_SIM" list | awk -v n="$NAME" '$1 == n { print $1, $2, $3 }')"
# A simulation coming up at this moment has a state folder without its config yet; sorted last,
# it once ended the listing without a word.
mkdir "$SIM_RUN_DIR/zz-$NAME"
expect_eq "list while another simulation comes up" "$NAME 2 2" \
  "$("$VESK_SIM" list | awk -v n="$NAME" '$1 == n { print $1, $2, $3 }')"
rmdir "$SIM_RUN_DIR/zz-$NAME"

# status: the address eth0 has now, not the first one.
sim_exec "$NAME" nas2 ifconfig eth0 192.0.2.77 netmask 255.255.255.0 >/dev/null 2>&1
expect_eq "status shows the current address" "192.0.2.77" "$(field 2 address)"
expect_eq "and the first one apart" "192.0.2.12" "$(field 2 first_address)"

# put: content and mode arrive; the file is appliance root's.
head -c 3000 /dev/urandom >"$TEST_TMP/blob"
chmod 750 "$TEST_TMP/blob"
"$VESK_SIM" put nas1 --name "$NAME" "$TEST_TMP/blob" /tmp/blob || fail "put"
expect_eq "put: same bytes" "$(md5sum <"$TEST_TMP/blob" | cut -d' ' -f1)" \
  "$(sim_exec "$NAME" nas1 sh -c 'md5sum </tmp/blob' | cut -d' ' -f1)"
expect_eq "put: same mode, owned by the appliance's root" "750 0" \
  "$(sim_exec "$NAME" nas1 stat -c '%a %u' /tmp/blob)"
"$VESK_SIM" put nas1 --name "$NAME" "$TEST_TMP/no-such-file" /tmp/x 2>/dev/null &&
  fail "put of a missing file succeeded" || pass "put of a missing file fails"

# reboot: a new boot, the daemon back.
before=$(boots 1)
"$VESK_SIM" reboot nas1 --name "$NAME" >/dev/null || fail "reboot"
expect_eq "reboot: one more boot" "$((before + 1))" "$(boots 1)"
expect_eq "reboot: the daemon is bound again" "bound" "$(field 1 daemon)"

# power-on after the appliance powered itself off: same MAC and address, the daemon back.
sim_exec "$NAME" nas1 sh -c '(sleep 1; /sbin/poweroff) >/dev/null 2>&1 &'
off() { [ "$(field 1 state)" = off ]; }
sim_wait 20 off && pass "poweroff stops nas1" || fail "nas1 still on"
"$VESK_SIM" power-on nas1 --name "$NAME" >/dev/null || fail "power-on"
expect_eq "power-on: on, daemon bound, one more boot" "on bound $((before + 2))" \
  "$(field 1 state) $(field 1 daemon) $(boots 1)"
expect_contains "power-on: eth0 has its MAC and address" "192.0.2.11" \
  "$(sim_exec "$NAME" nas1 ifconfig eth0)"
"$VESK_SIM" power-on nas1 --name "$NAME" 2>/dev/null && fail "power-on of a running appliance" ||
  pass "power-on of a running appliance is refused"

# log: ps lines hidden by default, all with --all, a pattern with --match.
sim_exec "$NAME" nas1 sh -c 'ps >/dev/null; fw_printenv ethaddr >/dev/null; ps >/dev/null'
all=$("$VESK_SIM" log nas1 --name "$NAME" --all)
default=$("$VESK_SIM" log nas1 --name "$NAME")
expect_eq "log: no ps line by default" "0" "$(grep -c '^ps' <<<"$default")"
expect_eq "log: every other line kept" "$(grep -vc '^ps' <<<"$all")" "$(wc -l <<<"$default")"
[ "$(grep -c '^ps' <<<"$all")" -ge 2 ] && pass "log --all has the ps lines" || fail "log --all: $all"
expect_eq "log --match" "fw_printenv ethaddr" "$("$VESK_SIM" log nas1 --name "$NAME" --match '^fw_')"

# A package whose --message holds quotes, a command substitution and a second line: the
# appliance gets the text as it was given, nothing of it runs, and the install succeeds.
message='it'\''s "done" $(touch /tmp/injected) `touch /tmp/injected2` \n
second line'
"$VESK_SIM" package --message "$message" "$TEST_TMP/firmware" || fail "package"
"$VESK_SIM" put nas2 --name "$NAME" "$TEST_TMP/firmware" /tmp/firmware || fail "put firmware"
before=$(boots 2)
if [ -x "$SETUP" ]; then
  rc=0
  out=$(sim_exec "$NAME" pc env VESK_PASSWORD=qorvi "$SETUP" install-firmware 192.0.2.77 --yes 2>&1) ||
    rc=$?
  expect_eq "the daemon counts the install as a success (vesk-setup exits 0)" "0" "$rc"
  expect_eq "the message file: the status line, then the text" \
    "$(printf 'upgrade success\n%s' "$message")" "$(cat "$(sim_root "$NAME" 2)/tmp/upgrade/message")"
  expect_eq "nothing of the text ran" "" "$(ls "$(sim_root "$NAME" 2)"/tmp/injected* 2>/dev/null)"
  rebooted() { [ "$(boots 2)" -gt "$before" ] && [ "$(field 2 daemon)" = bound ]; }
  sim_wait 40 rebooted && pass "the install rebooted nas2" || fail "no reboot after install: $out"
else
  fail "no vesk-setup at $SETUP"
fi
"$VESK_SIM" package --fail "$TEST_TMP/bad" || fail "package --fail"
expect_contains "a --fail package reports failure in its first line" "printf '%s\n' 'upgrade failed'" \
  "$(tail -n +2 "$TEST_TMP/bad" | base64 -d | tar -xzOf - upgrade/up.sh)"

# Caps: output.log and the capture stop at 4 KiB with one clear line.
for ((i = 0; i < 30; i++)); do
  grep -q 'reached its cap' "$(sim_root "$NAME" 1)/sim/output.log" && break
  sim_exec "$NAME" pc "$SETUP" discover --timeout 1 >/dev/null 2>&1
done
output="$(sim_root "$NAME" 1)/sim/output.log"
expect_eq "output.log ends with the cap line" \
  "vesk-sim: output.log reached its cap of 4096 bytes; the rest of the daemon's output is dropped" \
  "$(tail -n 1 "$output")"
size=$(stat -c %s "$output")
[ "$size" -le 4200 ] && pass "output.log stays at its cap ($size bytes)" || fail "output.log has $size bytes"
sim_exec "$NAME" pc "$SETUP" discover --timeout 1 >/dev/null 2>&1
expect_eq "output.log grows no more" "$size" "$(stat -c %s "$output")"
pcap_size=$(stat -c %s "$TEST_TMP/lan.pcap")
[ "$pcap_size" -le 4096 ] && pass "the capture stays under its cap ($pcap_size bytes)" ||
  fail "the capture has $pcap_size bytes"
expect_contains "status says the capture is capped" "capture capped" \
  "$("$VESK_SIM" status --name "$NAME" | head -n 1)"

# make run leaves alone a simulation of its name that it did not start.
hub_pid=$(cat "$DIR/hub.pid")
VESK_RUN_NAME=$NAME BUILD_DIR="$VESK_BUILD_DIR" bash "$(dirname "$0")/../../tools/run-demo.sh" \
  >/dev/null 2>&1 && fail "make run took over $NAME" || pass "make run refuses a simulation it did not start"
expect_eq "the simulation runs on, its hub and appliances untouched" "$hub_pid on on" \
  "$(cat "$DIR/hub.pid") $(field 1 state) $(field 2 state)"

# down: says what it did, and did it; a second down has nothing to do.
out=$("$VESK_SIM" down --name "$NAME")
expect_contains "down says it is down" "simulation $NAME is down" "$out"
expect_eq "down removed the namespaces and the state" "0 no" \
  "$(ip netns list | grep -c "^$NAME-") $([ -e "$DIR" ] && echo yes || echo no)"
expect_contains "a second down has nothing to do" "was not up" "$("$VESK_SIM" down --name "$NAME")"
expect_eq "list no longer names it" "" "$("$VESK_SIM" list | awk -v n="$NAME" '$1 == n')"
sim_finish
