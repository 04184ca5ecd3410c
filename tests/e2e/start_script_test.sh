#!/usr/bin/env bash
# The daemon's start script /etc/init.d/S60vesk on an appliance (the one that every simulated
# appliance boots through): status, a daemon that dies and comes back, a self-update whose new
# daemon keeps serving while nothing is started beside it, stop, start with the output in
# /var/log/vesk.log (no syslog yet), restart, the log file renamed at its size, start with a syslog
# daemon listening (the output goes to syslog), and the watcher under BusyBox's ash as well as dash.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks)
set -uo pipefail
source "$(dirname "$0")/../lib/setup.sh"
setup_require

NAME=e2estart
sim_start "$NAME" --appliances 1
ROOT=$(sim_root "$NAME" 1)
MAC=$(mac_of "$NAME" 192.0.2.11)

script() {
  RC=0
  OUT=$(sim_exec "$NAME" nas1 /etc/init.d/S60vesk "$@" 2>&1) || RC=$?
}
daemon_pid() { cat "$ROOT/var/run/vesk.pid" 2>/dev/null; }
# The daemons of the appliance, by command line: the installed one and a self-updated one.
daemons() {
  sim_exec "$NAME" nas1 ps | awk '$4 == "/usr/sbin/vesk" || $4 == "/tmp/vesk" { print $4 }' | sort
}
answering() { [ "$(sim_exec "$NAME" pc "$VESK_SETUP" discover --timeout 1 | grep -c 192.0.2.11)" = 1 ]; }
starts() { grep -c '^vesk version is' "$ROOT/sim/output.log"; }

script status
expect_eq "status while the daemon runs" 0 "$RC"
expect_contains "status names the daemon's pid" "vesk is running (pid $(daemon_pid))" "$OUT"

# A daemon killed outright comes back after the pause, and answers again.
first=$(daemon_pid)
starts_before=$(starts)
sim_exec "$NAME" nas1 kill -KILL "$first"
noted() { grep -q "^S60vesk: vesk (pid $1) ended with status $2; it starts again in 5 s" "$ROOT/sim/output.log"; }
sim_wait 10 noted "$first" 137 && pass "the watcher notes the killed daemon" || fail "no note of the end"
back() { [ -n "$(daemon_pid)" ] && [ "$(daemon_pid)" != "$first" ] && [ "$(starts)" -gt "$starts_before" ]; }
sim_wait 20 back && pass "the daemon comes back" || fail "the daemon did not come back"
sim_wait 10 answering && pass "the new daemon answers discovery" || fail "no answer after the restart"

# Self-update: the old daemon runs /tmp/vesk and waits for it. The old one is then killed; the
# new one keeps the port, and the watcher waits instead of starting a second daemon beside it.
sim_exec "$NAME" nas1 cp /usr/sbin/vesk /tmp/vesk  # by the appliance, so that its root owns it
setup_run "$NAME" self-update "$MAC" --yes --password-file "$PASSWORD_FILE"
expect_eq "self-update accepted" 0 "$RC"
updated() { [ "$(daemons | tr '\n' ' ')" = "/tmp/vesk /usr/sbin/vesk " ]; }
sim_wait 20 updated && pass "the new daemon runs beside the waiting old one" ||
  fail "after the self-update: $(daemons | tr '\n' ' ')"
old=$(daemon_pid)
sim_exec "$NAME" nas1 kill -KILL "$old"
waiting() { grep -q '^S60vesk: UDP port 11000 is held by another process' "$ROOT/sim/output.log"; }
sim_wait 20 waiting && pass "the watcher waits for the port" || fail "the watcher did not wait"
script status
expect_eq "status while the watcher waits" 1 "$RC"
expect_eq "only the new daemon runs" "/tmp/vesk" "$(daemons | tr '\n' ' ' | sed 's/ $//')"
sim_wait 10 answering && pass "exactly one daemon answers" || fail "not exactly one answer"
# The new daemon ends: the installed one is started again.
sim_exec "$NAME" nas1 sh -c 'for d in /sim/proc/[0-9]*; do
    [ "$(tr "\0" " " <"$d/cmdline" 2>/dev/null)" = "/tmp/vesk " ] && kill "${d##*/}"
  done'
installed_again() { [ "$(daemons | tr '\n' ' ')" = "/usr/sbin/vesk " ] && [ -n "$(daemon_pid)" ]; }
sim_wait 20 installed_again && pass "the installed daemon is back once the port is free" ||
  fail "after the new daemon ended: $(daemons | tr '\n' ' ')"
sim_wait 10 answering && pass "and answers" || fail "no answer from the installed daemon"

# stop, start, restart.
script stop
expect_eq "stop" 0 "$RC"
script status
expect_eq "status after stop" 3 "$RC"
expect_contains "status after stop says so" "vesk is not running" "$OUT"
expect_eq "no daemon after stop" "" "$(daemons)"
script start
expect_eq "start" 0 "$RC"
expect_contains "start names the new daemon" "vesk started (pid" "$OUT"
logged() { grep -q '^vesk version is' "$ROOT/var/log/vesk.log" 2>/dev/null; }
sim_wait 10 logged && pass "without syslog the output goes to /var/log/vesk.log" ||
  fail "nothing in /var/log/vesk.log"
sim_wait 10 answering && pass "the started daemon answers" || fail "no answer after start"
before=$(daemon_pid)
script restart
script status
expect_eq "status after restart" 0 "$RC"
[ "$(daemon_pid)" != "$before" ] && pass "restart starts a new daemon" || fail "restart kept pid $before"
expect_eq "one daemon after restart" "/usr/sbin/vesk" "$(daemons | tr '\n' ' ' | sed 's/ $//')"

# The log file is renamed when it reaches 128 KiB; the older file is kept once.
sim_exec "$NAME" nas1 sh -c 'seq 1 9000 | sed "s/$/ a line of the daemon s output/" | /etc/init.d/S60vesk log'
size=$(stat -c %s "$ROOT/var/log/vesk.log")
old_size=$(stat -c %s "$ROOT/var/log/vesk.log.0" 2>/dev/null || echo 0)
[ "$old_size" -ge 131072 ] && [ "$size" -lt 131072 ] && pass "the log was renamed at its size" ||
  fail "log sizes: vesk.log $size, vesk.log.0 $old_size"
expect_contains "the newest lines stay in vesk.log" "9000 a line" "$(tail -n 1 "$ROOT/var/log/vesk.log")"
script stop

# With a syslog daemon on /dev/log, start sends the daemon's output to syslog, tagged "vesk".
sim_exec "$NAME" nas1 sh -c 'syslogd -n -O /tmp/messages </dev/null >/dev/null 2>&1 & echo $! >/tmp/syslogd.pid'
syslog_up() { sim_exec "$NAME" nas1 test -S /dev/log; }
sim_wait 10 syslog_up || fail "no syslog daemon on /dev/log"
script start
in_syslog() { grep -q 'vesk: vesk version is' "$ROOT/tmp/messages" 2>/dev/null; }
sim_wait 10 in_syslog && pass "with syslog the output goes to syslog, tagged vesk" ||
  fail "nothing of the daemon in syslog: $(cat "$ROOT/tmp/messages" 2>/dev/null)"
sim_wait 10 answering && pass "the daemon started with syslog answers" || fail "no answer with syslog"
script stop
sim_exec "$NAME" nas1 sh -c 'kill "$(cat /tmp/syslogd.pid)"; rm -f /dev/log'

# The same watcher under BusyBox's ash, the /bin/sh of the boards: started, a killed daemon
# brought back, stopped with everything it started.
sim_exec "$NAME" nas1 sh -c '/bin/ash /etc/init.d/S60vesk run </dev/null >/tmp/ash-run.log 2>&1 &'
ash_up() { [ -n "$(daemon_pid)" ] && [ "$(daemons | tr '\n' ' ')" = "/usr/sbin/vesk " ]; }
sim_wait 10 ash_up && pass "ash: the watcher starts the daemon" || fail "ash: no daemon"
first=$(daemon_pid)
sim_exec "$NAME" nas1 kill -KILL "$first"
ash_back() { ash_up && [ "$(daemon_pid)" != "$first" ]; }
sim_wait 20 ash_back && pass "ash: a killed daemon comes back" || fail "ash: the daemon did not come back"
expect_contains "ash: the end is noted" "vesk (pid $first) ended with status 137" "$(cat "$ROOT/tmp/ash-run.log")"
RC=0
OUT=$(sim_exec "$NAME" nas1 /bin/ash /etc/init.d/S60vesk stop 2>&1) || RC=$?
expect_eq "ash: stop" 0 "$RC"
expect_eq "ash: no daemon after stop" "" "$(daemons)"
sim_finish
