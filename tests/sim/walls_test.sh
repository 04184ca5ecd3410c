#!/usr/bin/env bash
# The walls of a simulated appliance: its processes get no power over the host. Each escape is
# tried only by its harmless half inside the appliance (a mount, a mknod in its own /tmp, a
# chroot, a write test on a kernel setting, its own host name), or by a capability check from
# the host where the act itself would be harmful (the clock, ptrace). Every appliance process,
# its own and one started by "vesk-sim exec", is checked from the host: capability sets,
# no-new-privileges, its user id on the host and its namespaces.
#
#   host: vesk-sim-wall boot (waits) --- nas1: /sbin/init, rcS, /bin/vesk, exec'd sh
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
NAME=h3walls
host_hostname=$(hostname)

# Profiles that would make the host write or remove outside the appliance are refused before
# anything is made: why | what the profile holds (made in its folder) | how the victim looks
echo "the host's file" >"$TEST_TMP/victim"
while IFS='|' read -r why make; do
  rm -rf "$TEST_TMP/profile" && mkdir -p "$TEST_TMP/profile" && (cd "$TEST_TMP/profile" && eval "$make")
  if "$VESK_SIM" up --name "$NAME" --profile "$TEST_TMP/profile" >"$TEST_TMP/up.out" 2>&1; then
    fail "$why: up succeeded"
    "$VESK_SIM" down --name "$NAME" >/dev/null 2>&1
  else
    pass "$why: up refuses ($(tail -n 1 "$TEST_TMP/up.out"))"
  fi
  expect_eq "$why: the host's file is untouched" "the host's file" "$(cat "$TEST_TMP/victim" 2>&1)"
  expect_eq "$why: nothing is left" "" "$(ip netns list | grep "^$NAME-"; [ ! -e "/run/vesk-sim/$NAME" ] || echo "state folder")"
done <<CASES
a link in the profile|mkdir etc && ln -s $TEST_TMP/victim etc/hostname
a link to a folder in the profile|mkdir sim && ln -s $TEST_TMP sim/state
.remove climbing out with ..|echo '../../../../../../../..$TEST_TMP/victim' >.remove
.remove through a link of the root|echo 'var/tmp/../../../../../../..$TEST_TMP/victim' >.remove
.remove below a link of the root|echo 'var/tmp/x' >.remove
CASES

# A descriptor that the caller of up holds (a lock, say) reaches neither the hub nor an appliance.
exec {held}>"$TEST_TMP/held"
sim_start "$NAME"
exec {held}>&-
DIR=/run/vesk-sim/$NAME
holders=""
for pid in $(cat "$DIR/hub.pid" "$DIR/nas1/pid") $(ip netns pids "$NAME-nas1"); do
  for fd in "/proc/$pid/fd/"*; do
    [ "$(readlink "$fd" 2>/dev/null)" != "$TEST_TMP/held" ] || holders+=" $pid"
  done
done
expect_eq "no process of the simulation holds the caller's descriptors" "" "$holders"
nas() { sim_exec "$NAME" nas1 sh -c "$1" 2>&1; }

# The appliance's capability allow-list: chown, dac_override, dac_read_search, fowner, fsetid,
# kill, net_bind_service, net_broadcast, net_admin, net_raw, sys_admin.
allowed=$(((1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 10) |
  (1 << 11) | (1 << 12) | (1 << 13) | (1 << 21)))
init_pid=$(awk '{ print $1 }' "/proc/$(cat "$DIR/nas1/pid")/task/$(cat "$DIR/nas1/pid")/children")

# Escapes tried inside: name @ command run in the appliance @ what it must print. Each command
# prints "refused" when the kernel said no; a command whose effect is allowed prints what shows
# that the effect stayed inside.
while IFS='@' read -r what command expected; do
  expect_eq "$what" "$expected" "$(nas "$command" | tail -n 1)"
done <<'CASES'
mount a procfs@mkdir -p /tmp/p; busybox mount -t proc proc /tmp/p 2>/dev/null && echo mounted || echo refused@refused
mount a sysfs@mkdir -p /tmp/s; busybox mount -t sysfs sysfs /tmp/s 2>/dev/null && echo mounted || echo refused@refused
a global sysctl through the appliance's procfs@test -w /sim/proc/sys/kernel/core_pattern && echo writable || echo refused@refused
the sysrq trigger through the appliance's procfs@test -w /sim/proc/sysrq-trigger && echo writable || echo refused@refused
a kernel setting by writing it@echo x 2>/dev/null >/sim/proc/sys/kernel/hostname && echo written || echo refused@refused
mknod of a block device@mknod /tmp/sda b 8 0 2>/dev/null && echo made || echo refused@refused
mknod of a character device@mknod /tmp/mem c 1 1 2>/dev/null && echo made || echo refused@refused
chroot into a folder@mkdir -p /tmp/jail; busybox chroot /tmp/jail /bin/true 2>/dev/null && echo entered || echo refused@refused
the host's tree is not in the mount namespace@test -e /run/netns || test -e /proc/1/root/run/netns || test -e /sim/proc/1/root/run/netns && echo reachable || echo refused@refused
a pivot back through process 1's root@ls /sim/proc/1/root/ | grep -c '^run$'@0
no process of the host is visible@cat /sim/proc/[0-9]*/cmdline 2>/dev/null | tr '\0' '\n' | grep -c -e 'vesk-sim-hu[b]' -e 'vesk-sim-wal[l]' -e '^/run/netns/'@0
a procfs in a mount namespace of its own@busybox unshare -m busybox mount -t proc proc /tmp/p 2>/dev/null && echo mounted || echo refused@refused
a sysfs in a mount namespace of its own@busybox unshare -m busybox mount -t sysfs sysfs /tmp/s 2>/dev/null && echo mounted || echo refused@refused
a procfs in a user and PID namespace of its own@busybox unshare -U -r -m -p -f busybox mount -t proc proc /tmp/p 2>/dev/null && echo mounted || echo refused@refused
a path out of the root through process 1's root@touch /sim/proc/1/root/../../../../tmp/h3walls-out 2>/dev/null; test -e /tmp/h3walls-out && echo inside || echo nowhere@inside
CASES
[ ! -e /tmp/h3walls-out ] && pass "a path out of the root stays in the root" ||
  { fail "a file appeared on the host"; rm -f /tmp/h3walls-out; }

# Links the appliance places never lead the host's reads out: log and output refuse them.
echo "the host's secret" >"$TEST_TMP/secret"
nas "rm -f /sim/commands.log; ln -s $TEST_TMP/secret /sim/commands.log" >/dev/null
expect_eq "log does not follow a link the appliance placed" "" \
  "$("$VESK_SIM" log nas1 --name "$NAME" --all 2>/dev/null)"

# sethostname is allowed, on the appliance's own UTS namespace only; tried only after checking
# that the namespace is not the host's.
if [ "$(readlink "/proc/$init_pid/ns/uts")" != "$(readlink /proc/self/ns/uts)" ]; then
  pass "the appliance has a UTS namespace of its own"
  expect_eq "hostname changes the appliance's name" "walltest" "$(nas 'hostname walltest; hostname')"
  expect_eq "the host's name is untouched" "$host_hostname" "$(hostname)"
else
  fail "the appliance shares the host's UTS namespace (sethostname not tried)"
fi

# Every process of the appliance, and one started with exec (kept running for the check),
# seen from the host.
nas 'sleep 30 >/dev/null 2>&1 &' >/dev/null
sleep_running() {
  local pid
  for pid in $(ip netns pids "$NAME-nas1"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] && return 0
  done
  return 1
}
sim_wait 5 sleep_running || fail "the exec'd sleep did not start"
host_user_ns=$(readlink /proc/self/ns/user)
host_mnt_ns=$(readlink /proc/self/ns/mnt)
host_pid_ns=$(readlink /proc/self/ns/pid)
checked=0
for pid in $(ip netns pids "$NAME-nas1"); do
  status=$(cat "/proc/$pid/status" 2>/dev/null) || continue
  comm=$(cat "/proc/$pid/comm" 2>/dev/null)
  field() { echo "$status" | awk -v f="$1:" '$1 == f { print $2 }'; }
  eff=$((0x$(field CapEff))) bnd=$((0x$(field CapBnd))) inh=$((0x$(field CapInh)))
  amb=$((0x$(field CapAmb)))
  problems=""
  [ $((eff & ~allowed)) -eq 0 ] || problems+=" CapEff=$(field CapEff)"
  [ $((bnd & ~allowed)) -eq 0 ] || problems+=" CapBnd=$(field CapBnd)"
  [ "$inh" -eq 0 ] || problems+=" CapInh=$(field CapInh)"
  [ "$amb" -eq 0 ] || problems+=" CapAmb=$(field CapAmb)"
  [ "$(field NoNewPrivs)" = 1 ] || problems+=" NoNewPrivs=$(field NoNewPrivs)"
  [ "$(field Uid)" != 0 ] || problems+=" host uid 0"
  [ "$(readlink "/proc/$pid/ns/user")" != "$host_user_ns" ] || problems+=" host user namespace"
  [ "$(readlink "/proc/$pid/ns/mnt")" != "$host_mnt_ns" ] || problems+=" host mount namespace"
  [ "$(readlink "/proc/$pid/ns/pid")" != "$host_pid_ns" ] || problems+=" host PID namespace"
  expect_eq "process $pid ($comm) is walled" "" "$problems"
  checked=$((checked + 1))
done
[ "$checked" -ge 3 ] && pass "checked $checked processes" || fail "only $checked processes checked"
# Neither the clock nor ptrace is tried: CAP_SYS_TIME (25), CAP_SYS_PTRACE (19), CAP_MKNOD (27),
# CAP_SYS_CHROOT (18), CAP_SYS_BOOT (22) and CAP_SYS_MODULE (16) are out of every bounding set
# above, and the clock and ptrace of another user need them in the host's user namespace.
expect_eq "the allow-list holds none of time, ptrace, mknod, chroot, boot, modules" "0" \
  "$((allowed & ((1 << 25) | (1 << 19) | (1 << 27) | (1 << 18) | (1 << 22) | (1 << 16))))"
sim_finish
