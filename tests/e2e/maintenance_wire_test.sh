#!/usr/bin/env bash
# Maintenance and factory MAC requests on the wire, built and read with the project's codec: the
# reply pairs of format, firmware install and self-update with their cells, what each runs on the
# appliance (command log, daemon output, boots), refusals that run nothing and reboot nothing,
# and the factory MAC write with its power-off.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks, short RAID timings)
#                        +-- nas2 192.0.2.12 (two disks)
#                        \-- nas3 192.0.2.13 (factory mode)
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require

NAME=e2emaintwire
sim_start "$NAME" --appliances 3 --profile "$(dirname "$0")/profiles/raid-two-disks" \
  --profile two-disks --profile factory
for i in 1 2 3; do
  MACS[i]=$(sim_appliance "$NAME" "$i" mac)
  ROOTS[i]=$(sim_root "$NAME" "$i")
done
KEY=C0FFEE0123456789
RIGHT=(3.0:admin "3.1:$PASSWORD")
WRONG=(3.0:admin 3.1:qorvj)
FORMAT=11.0=01
INSTALL=11.0=02
SELF_UPDATE=11.0=04
daemon_starts() { grep -c '^vesk version is' "${ROOTS[$1]}/sim/output.log"; }
boots() { grep -c '^boot ' "${ROOTS[$1]}/sim/boot.log"; }
in_log() { sim_log "$NAME" "$1" | grep -qE "$2"; }
# A reply from the same daemon shows that it still serves (it handles one request at a time).
still_serving() {
  local out
  out=$(ask "$NAME" "192.0.2.1$1" 10 1 2 1 "${MACS[$1]}" "$KEY")
  expect_contains "$2: the daemon still answers" "reply 2/2 from 192.0.2.1$1" "$out"
}
# Starts a listener for announcements on the PC; LISTENER is its id, $1 its output file.
listen_for_announcements() {
  # Started without a shell function in between, so that its id is the probe's own.
  "$VESK_SIM" exec pc --name "$NAME" -- "$VESK_PROBE" listen 11001 90 >"$1" 2>&1 &
  LISTENER=$!
  disown "$LISTENER"  # ended by its id below, without a job report
  sim_wait 10 grep -q listening "$1" || fail "listener ready"
}
announced_from() { grep -q "^from $1:11000, 44 bytes: 01 07" "$2"; }

# --- refusals: every reply says (0,1)=0, nothing runs, no reboot, no end -------------------------
for case in "format|$FORMAT" "install|$INSTALL" "self-update|$SELF_UPDATE"; do
  IFS='|' read -r what function <<<"$case"
  lines=$(sim_log "$NAME" 1 | wc -l)
  out=$(ask "$NAME" 192.0.2.11 20 2 5 1 "${MACS[1]}" "$KEY" "$function" "${WRONG[@]}")
  replies=$(reply_lines "$out")
  expect_eq "$what refused: two replies of the one refusal cell" \
    "$(printf '%s\n' '1 cells: (0,1)=00' '1 cells: (0,1)=00')" \
    "$(printf '%s\n' "$replies" | sed 's/.*bytes, //')"
  still_serving 1 "$what refused"
  expect_eq "$what refused: nothing ran on the appliance" "" \
    "$(sim_log "$NAME" 1 | tail -n +$((lines + 1)) | grep -v '^ps$')"
done
expect_eq "refusals: no reboot, no second start" "1 1" "$(boots 1) $(daemon_starts 1)"
expect_eq "refusals: no reboot command" "" "$(sim_log "$NAME" 1 | grep '^reboot' || true)"
[ ! -e "${ROOTS[1]}/tmp/cmd_sh" ] && pass "refusals: no script written" ||
  fail "refusals: a script was written"

# --- factory MAC outside factory mode --------------------------------------------------------------
out=$(ask "$NAME" 192.0.2.11 10 1 6 1 "${MACS[1]}" "$KEY" 1.16:02:00:00:00:77:01 "${RIGHT[@]}")
expect_contains "factory MAC outside factory mode: result 2, accepted" "2 cells: (0,1)=02 (3,2)=01" \
  "$(reply_lines "$out")"

# --- format: accepted, then built ------------------------------------------------------------------
out=$(ask "$NAME" 192.0.2.11 90 2 5 1 "${MACS[1]}" "$KEY" "$FORMAT" "${RIGHT[@]}")
expect_eq "format: announcing reply, then the outcome" \
  "$(printf '%s\n' '2 cells: (0,1)=01 (11,3)=00' '2 cells: (0,1)=01 (11,3)=01')" \
  "$(reply_lines "$out" | sed 's/.*bytes, //')"
expect_contains "format: the script went to the appliance's shell" "cmd = #!/bin/sh" \
  "$(sim_output "$NAME" 1)"
sim_wait 30 in_log 1 '^mount /dev/md11 /boot$' || fail "format: the script ran to its end"
# Everything the format script hands to the stand-ins: the stop loop for md11, both disks
# partitioned, all superblocks wiped (the patterns match no device file), md11 built and mounted.
expect_eq "format: the stand-ins' commands in order" "$(printf '%s\n' 'umount /boot' \
  'swapoff /dev/md11' 'umount /dev/md11' 'mdadm --stop /dev/md11' 'fdisk /dev/sda' \
  'fdisk /dev/sdb' 'mdadm --zero-superblock /dev/sda*' 'mdadm --zero-superblock /dev/sdb*' \
  'mdadm --create /dev/md11 --force --level=1 --raid-devices=2 /dev/sda3 /dev/sdb3 --run' \
  'mkfs.minix -v /dev/md11' 'mount /dev/md11 /boot')" \
  "$(sim_log "$NAME" 1 | grep -E '^(umount|swapoff|fdisk|mdadm|mkfs.minix|mount) ')"
expect_contains "format: md11 built over both disks" "md11 : active raid1 sdb3[1] sda3[0]" \
  "$(cat "${ROOTS[1]}/proc/mdstat")"

# --- firmware install: success reply, then the reboot and a new announcement ---------------------
"$VESK_SIM" package "$TEST_TMP/firmware"
"$VESK_SIM" put nas1 --name "$NAME" "$TEST_TMP/firmware" /tmp/firmware
listen_for_announcements "$TEST_TMP/install"
out=$(ask "$NAME" 192.0.2.11 60 2 5 1 "${MACS[1]}" "$KEY" "$INSTALL" "${RIGHT[@]}")
expect_eq "install: announcing reply, then success" \
  "$(printf '%s\n' '2 cells: (0,1)=01 (11,5)=00' '2 cells: (0,1)=01 (11,5)=01')" \
  "$(reply_lines "$out" | sed 's/.*bytes, //')"
sim_wait 30 announced_from 192.0.2.11 "$TEST_TMP/install" && pass "install: announced after the reboot" ||
  fail "install: announced after the reboot"
kill "$LISTENER" 2>/dev/null
expect_eq "install: one reboot, the daemon started again" "2 2" "$(boots 1) $(daemon_starts 1)"
expect_eq "install: decrypted, then the reboot" "$(printf '%s\n' \
  'des -k Q5172 -D /tmp/firmware /tmp/upgrade.tar.gz' 'reboot')" \
  "$(sim_log "$NAME" 1 | grep -E '^(des|reboot)( |$)')"

# --- self-update: the new daemon serves until it ends, then the old one replies and exits --------
sim_exec "$NAME" nas2 cp /bin/vesk /tmp/vesk
listen_for_announcements "$TEST_TMP/update"
ask "$NAME" 192.0.2.12 90 2 5 1 "${MACS[2]}" "$KEY" "$SELF_UPDATE" "${RIGHT[@]}" >"$TEST_TMP/asked" &
asker=$!
replied() { [ "$(grep -c '^reply ' "$TEST_TMP/asked")" -ge "$1" ]; }
sim_wait 30 replied 1 || fail "self-update: first reply"
started=$SECONDS  # the script starts the new daemon 3 s after this reply
expect_contains "self-update: announcing reply" "2 cells: (0,1)=01 (11,6)=00" "$(cat "$TEST_TMP/asked")"
sim_wait 30 announced_from 192.0.2.12 "$TEST_TMP/update" && pass "self-update: the new daemon announced" ||
  fail "self-update: the new daemon announced"
kill "$LISTENER" 2>/dev/null
expect_eq "self-update: two daemons started, no reboot" "2 1" "$(daemon_starts 2) $(boots 2)"
still_serving 2 "self-update: the new daemon"
replied 2 && fail "self-update: second reply while the new daemon runs" ||
  pass "self-update: no second reply while the new daemon runs"
# A new daemon that ends within 2 s of its start never served, and the update counts as failed:
# this one runs a few seconds before it is stopped.
served_a_while() { [ $((SECONDS - started)) -ge 7 ]; }
sim_wait 20 served_a_while || fail "self-update: the new daemon ran a few seconds"
# The new daemon ends (its process is found by its command line, inside the appliance).
sim_exec "$NAME" nas2 sh -c 'for d in /sim/proc/[0-9]*; do
    [ "$(tr "\0" " " <"$d/cmdline" 2>/dev/null)" = "/tmp/vesk " ] && kill "${d##*/}"
  done'
sim_wait 30 replied 2 || fail "self-update: second reply"
wait "$asker"
expect_contains "self-update: outcome after the new daemon ended" "2 cells: (0,1)=01 (11,6)=01" \
  "$(reply_lines "$(cat "$TEST_TMP/asked")" | sed -n 2p)"
# The start script notes the end of the old daemon (and starts the installed one again).
ended() { sim_output "$NAME" 2 | grep -E '^S60vesk: vesk \(pid [0-9]+\) ended'; }
sim_wait 10 ended >/dev/null || fail "self-update: the old daemon ended"
expect_contains "self-update: the old daemon exited with status 0" "ended with status 0;" "$(ended)"
expect_contains "self-update: its closing lines" "Upgrade vsek !!!" "$(sim_output "$NAME" 2)"

# --- factory MAC: a wrong password never reaches the factory-mode pipeline ------------------------
env_before=$(cat "${ROOTS[3]}/sim/state/fw_env")
out=$(ask "$NAME" 192.0.2.13 10 1 6 1 "${MACS[3]}" "$KEY" 1.16:02:00:00:00:77:03 "${WRONG[@]}")
expect_contains "factory MAC, wrong password: refused" "2 cells: (0,1)=00 (3,2)=00" \
  "$(reply_lines "$out")"
# The factory-mode pipeline is BusyBox's cat and awk, which log nothing; get_factory_mode reports
# the value it read as "popen=ON" (get_net_mode's own "popen=0" is another line).
expect_not_contains "factory MAC, wrong password: factory mode not read" "popen=ON" \
  "$(sim_output "$NAME" 3)"
expect_eq "factory MAC, wrong password: environment unchanged" "$env_before" \
  "$(cat "${ROOTS[3]}/sim/state/fw_env")"

out=$(ask "$NAME" 192.0.2.13 10 1 6 1 "${MACS[3]}" "$KEY" 1.16:02:00:00:00:77:03 "${RIGHT[@]}")
expect_contains "factory MAC: written and confirmed" "2 cells: (0,1)=01 (3,2)=01" \
  "$(reply_lines "$out")"
expect_contains "factory MAC: factory mode read" "popen=ON" "$(sim_output "$NAME" 3)"
expect_contains "factory MAC: in the boot loader's environment" "ethaddr=02:00:00:00:77:03" \
  "$(cat "${ROOTS[3]}/sim/state/fw_env")"
powered_off() { [ "$(sim_appliance "$NAME" 3 state)" = off ]; }
sim_wait 30 powered_off && pass "factory MAC: the appliance powered off" ||
  fail "factory MAC: the appliance powered off"
expect_contains "factory MAC: power-off with its delay" "poweroff -d 2" "$(sim_log "$NAME" 3)"

sim_finish
