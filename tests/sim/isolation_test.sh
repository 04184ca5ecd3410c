#!/usr/bin/env bash
# Two simulations side by side do not see each other: each has its own namespaces and segment,
# although both use the same addresses. Frames of one never reach the other's capture, the
# appliances reach their own PC only, and taking one down leaves the other running.
set -uo pipefail
source "$(dirname "$0")/../lib/sim.sh"
sim_require
A=h3isoa
B=h3isob
sim_up "$A" --pcap "$TEST_TMP/a.pcap" >/dev/null || fail "up $A"
sim_up "$B" --pcap "$TEST_TMP/b.pcap" >/dev/null || fail "up $B"

mac_of() { sim_appliance "$1" 1 mac; }
mac_a=$(mac_of "$A")
mac_b=$(mac_of "$B")
[ "$mac_a" != "$mac_b" ] && pass "the simulations' MAC addresses differ" || fail "same MAC $mac_a"

# Traffic in B: its appliance pings its PC (ARP and ICMP on B's segment only).
expect_contains "B's appliance reaches B's PC" "1 packets received" \
  "$(sim_exec "$B" nas1 ping -c 1 -W 2 192.0.2.1 2>&1)"
# Frames carry the source MAC at bytes 6..11; pcap records start at byte 24 + 16 per header.
frames_from() {
  od -An -v -tx1 "$1" | tr -s ' \n' '\n\n' | grep . | awk -v mac="${2//:/}" '
    function hex(h) { return (index(digits, substr(h, 1, 1)) - 1) * 16 + index(digits, substr(h, 2, 1)) - 1 }
    BEGIN { digits = "0123456789abcdef" }
    { b[n++] = $1 }
    END {
      for (at = 24; at + 16 <= n; at += 16 + len) {
        len = 0
        for (i = 3; i >= 0; i--) len = len * 256 + hex(b[at + 8 + i])
        src = ""
        for (i = 6; i < 12; i++) src = src b[at + 16 + i]
        count += (src == mac)
      }
      print count + 0
    }'
}
sent=$(frames_from "$TEST_TMP/b.pcap" "$mac_b")
[ "$sent" -gt 0 ] && pass "B's capture holds B's frames ($sent)" || fail "B's capture is empty"
expect_eq "A's capture holds none of B's frames" "0" "$(frames_from "$TEST_TMP/a.pcap" "$mac_b")"

expect_eq "each has its own namespaces" "4" \
  "$(ip netns list | grep -cE "^($A|$B)-(pc|nas1)( |$)")"
sim_down "$A" || fail "down $A"
expect_eq "B runs on after A is down" "1" "$("$VESK_SIM" status --name "$B" | grep -c ' bound ')"
expect_contains "B's appliance still answers" "1 packets received" \
  "$(sim_exec "$B" nas1 ping -c 1 -W 2 192.0.2.1 2>&1)"
sim_finish
