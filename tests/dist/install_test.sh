#!/usr/bin/env bash
# `cmake --install --prefix /usr` into a DESTDIR gives the tree that an appliance's root takes
# (and the PC's part): every file in its place with its mode, the daemon an executable of this
# build, the start script a shell script that BusyBox's sh and dash parse, nothing outside the
# DESTDIR.
set -uo pipefail
build="$1"
# shellcheck source=../lib/checks.sh
source "$(dirname "$0")/../lib/checks.sh"
stage=$TEST_TMP

if ! DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >"$stage/log" 2>&1; then
  cat "$stage/log"
  fail "cmake --install"
  exit 1
fi
expect_mode() {
  local path="$1" mode="$2" got
  got=$(stat -c %a "$stage/root$path" 2>/dev/null) || { fail "$path missing"; return; }
  [ "$got" = "$mode" ] && pass "$path ($mode)" || fail "$path has mode $got, not $mode"
}
expect_mode /usr/sbin/vesk 755
expect_mode /etc/init.d/S60vesk 755
cmp -s "$stage/root/usr/sbin/vesk" "$build/src/vesk" && pass "the daemon is this build's" ||
  fail "/usr/sbin/vesk is not $build/src/vesk"
for shell in dash "busybox sh"; do
  $shell -n "$stage/root/etc/init.d/S60vesk" && pass "$shell parses S60vesk" || fail "$shell cannot parse S60vesk"
done
usage=$(sh "$stage/root/etc/init.d/S60vesk" 2>&1)
[ $? -eq 2 ] && [[ "$usage" == *"start|stop|restart|status"* ]] && pass "S60vesk without a command prints its usage" ||
  fail "S60vesk without a command: $usage"
if [ -f "$build/man/vesk.8" ]; then
  expect_mode /usr/share/man/man8/vesk.8 644
fi
if [ -x "$build/src/setup/vesk-setup" ]; then
  expect_mode /usr/bin/vesk-setup 755
  expect_mode /usr/share/bash-completion/completions/vesk-setup 644
  expect_mode /usr/share/bash-completion/completions/vesk-sim 644
  [ -f "$build/man/vesk-setup.1" ] && expect_mode /usr/share/man/man1/vesk-setup.1 644
fi
# Only the appliance's component: what a board's root takes.
rm -rf "$stage/appliance"
DESTDIR="$stage/appliance" cmake --install "$build" --prefix /usr --component appliance >/dev/null
got=$(cd "$stage/appliance" && find . -type f | sort | tr '\n' ' ')
want="./etc/init.d/S60vesk ./usr/sbin/vesk "
[ -f "$build/man/vesk.8" ] && want="./etc/init.d/S60vesk ./usr/sbin/vesk ./usr/share/man/man8/vesk.8 "
[ "$got" = "$want" ] && pass "the appliance component: $got" || fail "the appliance component: '$got', not '$want'"
checks_finish
