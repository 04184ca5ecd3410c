#!/usr/bin/env bash
# The web page of vesk-setup serve in a real browser: headless Chromium, driven by Selenium, in
# the PC namespace of a simulated LAN, against three appliances of different profiles. The
# checks are in web_page_test.py; the screenshots go to the build folder's browser/.
#
#   PC 192.0.2.1: vesk-setup serve on 127.0.0.1:18080, chromium + chromedriver
#        |
#       hub --- nas1 two-disks, nas2 one disk (markup in its model text), nas3 RAID 1
set -uo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../lib/sim.sh
source "$HERE/../lib/sim.sh"
sim_require
# Debian's own Python, which has Debian's Selenium (another python3 on PATH may not).
PYTHON=/usr/bin/python3
[ -x /usr/bin/chromium ] || sim_skip "needs chromium"
[ -x /usr/bin/chromedriver ] || sim_skip "needs chromium-driver"
"$PYTHON" -c 'import selenium' 2>/dev/null || sim_skip "needs python3-selenium"
SETUP="$VESK_BUILD_DIR/src/setup/vesk-setup"
[ -x "$SETUP" ] || sim_skip "no vesk-setup at $SETUP"
ARTIFACTS="$VESK_BUILD_DIR/browser"
mkdir -p "$ARTIFACTS"
NAME=browserweb

sim_start "$NAME" --appliances 3 --profile two-disks --profile "$HERE/profiles/markup" \
  --profile raid1
# The server lives in the PC's namespace, so the simulation's teardown ends it with the rest.
sim_exec "$NAME" pc "$SETUP" serve --listen 127.0.0.1:18080 >"$ARTIFACTS/serve.log" 2>&1 &
if ! sim_wait 20 grep -q '#token=' "$ARTIFACTS/serve.log"; then
  fail "vesk-setup serve did not print its URL: $(cat "$ARTIFACTS/serve.log")"
  sim_finish
  exit
fi
URL=$(sed -n 's/^vesk-setup serve: open //p' "$ARTIFACTS/serve.log")
pass "vesk-setup serve prints its URL with a token"
expect_not_contains "serve on loopback prints no warning" "warning" "$(cat "$ARTIFACTS/serve.log")"

if sim_exec "$NAME" pc "$PYTHON" "$HERE/web_page_test.py" --url "$URL" --sim "$VESK_SIM" \
  --name "$NAME" --artifacts "$ARTIFACTS"; then
  pass "the browser checks"
else
  fail "the browser checks (screenshots in $ARTIFACTS)"
fi
expect_not_contains "no password in the server's output" "not-the-password" \
  "$(cat "$ARTIFACTS/serve.log")"
sim_finish
