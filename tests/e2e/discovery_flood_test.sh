#!/usr/bin/env bash
# A discovery flood: 1,000 discovery requests a second for 8 s, sent from the PC to nas1. The
# daemon answers at most 10 of them in any second, counts the rest in one summary line a second,
# and a server-information request and a setup request that the PC sends in the middle of the
# flood are both answered while the flood still runs. The flood is bounded (8,000 datagrams,
# about 8 s) and stays on the simulation's LAN: the sender refuses to run in the host's network
# namespace.
#
#   PC 192.0.2.1 --- hub --- nas1 192.0.2.11 (two disks)
set -uo pipefail
source "$(dirname "$0")/../lib/wire.sh"
wire_require

NAME=e2eflood
RATE=1000
COUNT=8000

sim_start "$NAME" --appliances 1 --profile two-disks
MAC=$(mac_of "$NAME" 192.0.2.11)
expect_eq "nas1 MAC form" 17 "${#MAC}"

# Every discovery reply that reaches the PC during the flood. Started without a shell function in
# between, so that its id is the probe's own (vesk-sim and ip netns exec replace themselves).
"$VESK_SIM" exec pc --name "$NAME" -- "$VESK_PROBE" listen 11001 30 >"$TEST_TMP/replies" 2>&1 &
listener=$!
disown "$listener"
sim_wait 10 grep -q listening "$TEST_TMP/replies" || fail "listener ready"

discovery=0101$(printf '%036d' 0)  # 20 bytes: command 1, subcode 1, the rest zero
"$VESK_SIM" exec pc --name "$NAME" -- \
  "$VESK_PROBE" flood 192.0.2.11 "$RATE" "$COUNT" "$discovery" >"$TEST_TMP/flood" 2>&1 &
flooder=$!

# The flood has reached the daemon once it reports requests it did not answer.
dropping() { sim_output "$NAME" 1 | grep -q "^discovery: [0-9]* requests not answered"; }
sim_wait 10 dropping || fail "the daemon reports no dropped discovery: $(sim_output "$NAME" 1 | tail -5)"

setup_run "$NAME" info "$MAC" --timeout 3
expect_eq "server information during the flood: exit status" 0 "$RC"
expect_contains "server information during the flood: the version" "1.0.6.K3981" "$OUT"
setup_run "$NAME" set-time "$MAC" now --timeout 3
expect_eq "setup request during the flood: exit status" 0 "$RC"
expect_contains "setup request during the flood: outcome" "time: done" "$OUT"
if kill -0 "$flooder" 2>/dev/null; then
  pass "both answered while the flood still ran"
else
  fail "the flood had ended before both requests were answered: $(cat "$TEST_TMP/flood")"
fi

wait "$flooder"
kill "$listener" 2>/dev/null
flood=$(cat "$TEST_TMP/flood")
expect_contains "the whole flood was sent" "flood $COUNT of $COUNT in" "$flood"
ms=$(sed -n 's/^flood [0-9]* of [0-9]* in \([0-9]*\) ms$/\1/p' "$TEST_TMP/flood")

# At most 10 answers in any second of the flood: at most 10 per started second, and 10 more for
# the answers just after its start. A few answers still come: a real utility is not shut out.
answers=$(grep -c "^from 192.0.2.11:11000, [0-9]* bytes: 01 02 " "$TEST_TMP/replies" || true)
most=$(((${ms:-0} / 1000 + 2) * 10))
if [ "$answers" -ge 1 ] && [ "$answers" -le "$most" ]; then
  pass "$answers discovery answers in $ms ms (at most $most)"
else
  fail "$answers discovery answers in $ms ms, expected 1 to $most"
fi

# One summary line a second at most, and no discovery traces for the dropped requests: the
# daemon printed at most as many "active eth=" lines as it answered discoveries (plus its start).
output=$(sim_output "$NAME" 1)
summaries=$(grep -c "^discovery: [0-9]* requests not answered (at most 10 answers a second)$" \
  <<<"$output" || true)
if [ "$summaries" -ge 1 ] && [ "$summaries" -le $((${ms:-0} / 1000 + 2)) ]; then
  pass "$summaries summary lines"
else
  fail "$summaries summary lines in $ms ms"
fi
actives=$(grep -c "^active eth=" <<<"$output" || true)
if [ "$actives" -le $((most + 5)) ]; then
  pass "no traces for dropped requests ($actives 'active eth=' lines)"
else
  fail "$actives 'active eth=' lines for at most $most answers"
fi

sim_finish
