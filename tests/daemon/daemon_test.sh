#!/usr/bin/env bash
# Daemon-level tests: the real vesk binary in a namespace of its own.
#
#   usage: daemon_test.sh VESK PROBE CASE
#
#   +------------------------- new net, mount, UTS and PID namespaces ---------------------+
#   |  lo 127.0.0.1   <-- daemon_probe sends requests to 127.0.0.1:11000                   |
#   |  eth0 (TAP at the case's speed, 02:00:00:10:20:30, 192.0.2.10/24)                    |
#   |  vesk, stdout to $out;  /tmp a private tmpfs;  /proc with fixture scsi,             |
#   |  partitions and mdstat files over the namespace's own proc entries                   |
#   +---------------------------------------------------------------------------------------+
#
# The namespaces are anonymous and die with this script's PID namespace: whatever happens, no
# interface, mount or process is left behind. Nothing here touches the host's interfaces.
set -euo pipefail

if [ "${VESK_DAEMON_TEST_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root"; exit 77; }
  exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc \
    env VESK_DAEMON_TEST_INSIDE=1 bash "$0" "$@"
fi

vesk="${1:?usage: daemon_test.sh VESK PROBE CASE}"
probe_bin="${2:?}"
case_name="${3:?}"

readonly MAC=02:00:00:10:20:30
readonly MAC_HEX=020000102030
readonly KEY_HEX=0102030405060708
readonly PORT=11000

# The probe exits normally many times; in a sanitizer build its leak check would need the
# /proc entries of its own PID, which the fixture /proc below does not follow.
probe() { ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$probe_bin" "$@"; }

# --- the namespace's appliance-like surroundings ------------------------------------------------
# The build tree may itself lie under /tmp (a clone there), which the private tmpfs hides: the
# two programs are opened before it is mounted and copied into it.
exec {vesk_fd}<"$vesk" {probe_fd}<"$probe_bin"
mount -t tmpfs vesk-tmp /tmp
mkdir /tmp/.bin
cat <&"$vesk_fd" >/tmp/.bin/vesk
cat <&"$probe_fd" >/tmp/.bin/daemon_probe
chmod 755 /tmp/.bin/vesk /tmp/.bin/daemon_probe
exec {vesk_fd}<&- {probe_fd}<&-
vesk=/tmp/.bin/vesk
probe_bin=/tmp/.bin/daemon_probe

# /proc as the appliance has it: the three files the disk readers need (which a development
# machine may lack) over this namespace's own entries. Entries are links made now, so a process
# started later has no /proc/PID here; only a daemon that runs until killed should see it.
fixture_proc() {
  mkdir /tmp/.proc
  mount -t proc proc /tmp/.proc
  mount -t tmpfs vesk-proc /proc
  local entry
  for entry in /tmp/.proc/*; do
    ln -s "$entry" "/proc/${entry##*/}"
  done
  rm -f /proc/partitions /proc/mdstat /proc/scsi
  mkdir /proc/scsi
  : >/proc/scsi/scsi
  printf 'major minor  #blocks  name\n\n' >/proc/partitions
  printf 'Personalities : \nunused devices: <none>\n' >/proc/mdstat
  # BusyBox's ps, as on the appliance: it reads the entries above without asking for its own.
  ln -s "$(command -v busybox)" /tmp/.bin/ps
  export PATH="/tmp/.bin:$PATH"
}
hostname vesk-daemon-test
ip link set lo up

out=/tmp/vesk.out
err=/tmp/vesk.err
vesk_pid=

fail() {
  echo "FAIL: $*"
  echo "--- daemon stdout"; cat -A "$out" 2>/dev/null || true
  echo "--- daemon stderr"; cat "$err" 2>/dev/null || true
  exit 1
}

# eth0 as a TAP device whose ethtool speed and duplex are set (a TAP reports what it is told).
tap_eth0() {
  ip tuntap add dev eth0 mode tap
  ip link set dev eth0 address "$MAC"
  ip addr add 192.0.2.10/24 dev eth0
  ip link set dev eth0 up
  probe link eth0 "$1" "$2"
}

start_vesk() {
  "$vesk" >"$out" 2>"$err" &
  vesk_pid=$!
}

# Waits up to 20 s for a line equal to $1 in the daemon's output; fails when it does not come.
wait_line() {
  local i
  for ((i = 0; i < 200; i++)); do
    grep -qxF -- "$1" "$out" 2>/dev/null && return 0
    kill -0 "$vesk_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qxF -- "$1" "$out" 2>/dev/null && return 0
  fail "no line '$1'"
}

# Waits until the daemon's socket is bound, then until it has handled one marker datagram.
wait_serving() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ -n "$(ss -Hulnp "sport = :$PORT" 2>/dev/null)" ] && break
    kill -0 "$vesk_pid" 2>/dev/null || fail "daemon ended during start-up"
    sleep 0.1
  done
  probe send "$PORT" ""
  wait_line "Data format error!!"
  cursor=$(grep -cxF "Data format error!!" "$out")
  seen_lines=$(wc -l <"$out")
}

# Sends datagrams (each argument before "--" is one probe command line), then an empty
# datagram as a marker, and checks that the daemon printed exactly the expected lines (given one
# per argument after "--") followed by the marker's "Data format error!!".
expect_after() {
  local sends=() expected=()
  while [ "$1" != "--" ]; do sends+=("$1"); shift; done
  shift
  expected=("$@")
  local s
  for s in "${sends[@]}"; do
    # shellcheck disable=SC2086
    probe $s
  done
  probe send "$PORT" ""
  local markers=1 line
  for line in "${expected[@]}"; do
    [ "$line" != "Data format error!!" ] || markers=$((markers + 1))
  done
  cursor=$((cursor + markers))
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(grep -cxF "Data format error!!" "$out")" -ge "$cursor" ] && break
    kill -0 "$vesk_pid" 2>/dev/null || fail "daemon ended"
    sleep 0.1
  done
  local new
  new=$(tail -n +"$((seen_lines + 1))" "$out")
  local want
  want=$(printf '%s\n' "${expected[@]}" "Data format error!!")
  [ "$new" = "$want" ] || fail "after '${sends[*]}': got [$new], want [$want]"
  seen_lines=$(wc -l <"$out")
}

header() {  # header COMMAND_SUBCODE_HEX: addressed to eth0, keyed, empty payload
  echo "$1${MAC_HEX}${KEY_HEX}00000000"
}

[ "$case_name" = bind-error ] || fixture_proc

case "$case_name" in
  startup)
    # The first lines, then one announcement broadcast (MAC and address of eth0), then serving.
    tap_eth0 1000 1
    probe listen 11001 30 >/tmp/replies &
    for ((i = 0; i < 100; i++)); do grep -q listening /tmp/replies && break; sleep 0.1; done
    start_vesk
    wait_line "active eth=eth0 "
    [ "$(head -n 4 "$out")" = "$(printf '%s\n' 'vesk version is 1.0.6.K3981 ' \
      $'\tSpeed: 1000Mb/s' $'\tDuplex: Full' 'active eth=eth0 ')" ] || fail "start-up lines"
    wait_serving
    for ((i = 0; i < 100; i++)); do grep -q "bytes:" /tmp/replies && break; sleep 0.1; done
    want="from 192.0.2.10:11000, 44 bytes: 01 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 16 00"
    want+=" 00 00 01 01 06 00 00 00 02 00 00 10 20 30 01 02 04 00 00 00 C0 00 02 0A"
    if [ "$(grep -c "bytes:" /tmp/replies)" != 1 ] ||
      ! grep -qE "^$want [0-9A-F]{2} [0-9A-F]{2}\$" /tmp/replies; then
      fail "announcement: [$(cat /tmp/replies)]"
    fi
    ;;
  link-*)
    # link-SPEED-DUPLEX on a TAP eth0, link-veth, link-none: the first lines and the active name.
    link_kind=${case_name#link-}
    case "$link_kind" in
      veth) ip link add eth0 type veth peer name vesk-peer; ip link set eth0 up;
            speed_line=$'\tSpeed: Unknown! (10000)'; duplex_line=$'\tDuplex: Full'; name="" ;;
      none) speed_line=""; duplex_line=""; name="" ;;
      *) speed=${link_kind%-*}; duplex=${link_kind#*-}; tap_eth0 "$speed" "$duplex"
         case "$speed" in 10|100|1000) speed_line=$'\tSpeed: '"${speed}Mb/s" ;;
                          *) speed_line=$'\tSpeed: Unknown! ('"$speed)" ;; esac
         case "$duplex" in 0) duplex_line=$'\tDuplex: Half' ;; 1) duplex_line=$'\tDuplex: Full' ;;
                           *) duplex_line=$'\tDuplex: Unknown! ('"$duplex)" ;; esac
         name=""
         if [[ "$speed_line" != *Unknown* && "$duplex_line" != *Unknown* ]]; then name=eth0; fi ;;
    esac
    start_vesk
    wait_line "active eth=$name "
    if [ "$link_kind" = none ]; then
      want=$(printf '%s\n' 'vesk version is 1.0.6.K3981 ' 'active eth= ')
      grep -q "^Cannot get device settings: No such device" "$err" || fail "no perror line"
    else
      want=$(printf '%s\n' 'vesk version is 1.0.6.K3981 ' "$speed_line" "$duplex_line" \
        "active eth=$name ")
    fi
    [ "$(head -n "$(printf '%s\n' "$want" | wc -l)" "$out")" = "$want" ] || fail "start-up lines"
    ;;
  bind-error)
    # The daemon ends normally here, before it reads any /proc file: the real /proc stays.
    tap_eth0 1000 1
    probe hold "$PORT" >/tmp/hold.out &
    for ((i = 0; i < 200; i++)); do grep -q holding /tmp/hold.out && break; sleep 0.1; done
    status=0
    timeout 60 "$vesk" >"$out" 2>"$err" || status=$?
    [ "$status" = 0 ] || fail "exit status $status"
    want=$(printf '%s\n' 'vesk version is 1.0.6.K3981 ' $'\tSpeed: 1000Mb/s' $'\tDuplex: Full' \
      'active eth=eth0 ' 'bind error')
    [ "$(cat "$out")" = "$want" ] || fail "output"
    ;;
  requests)
    tap_eth0 1000 1
    start_vesk
    wait_serving
    # Commands 3 and 4 and unknown commands pass validation and are dropped without a word.
    expect_after "send $PORT $(header 0300)" "send $PORT $(header 0401)" \
                 "send $PORT $(header 0001)" "send $PORT $(header ff01)" --
    # Unrouted subcodes of routed commands print their command's format message.
    expect_after "send $PORT $(header 0602)" -- "Data Format is faill ! "
    expect_after "send $PORT $(header 0503)" -- "Data Format is faill ! -- type 5X "
    expect_after "send $PORT $(header 0204)" "send $PORT $(header 0103)" -- \
                 "Data Format is faill ! " "Data Format is faill ! "
    # Not addressed to eth0, or not keyed: dropped silently before dispatch.
    expect_after "send $PORT 0602020000102031${KEY_HEX}00000000" \
                 "send $PORT 0602${MAC_HEX}000000000000000000000000" --
    # Too short, or a length beyond the datagram.
    expect_after "send $PORT 0602" "send $PORT 0602${MAC_HEX}${KEY_HEX}0a000000 29" -- \
                 "Data format error!!" "Data format error!!"
    # A 1500-byte datagram is handled as its first 1024 bytes: a 1004-byte payload passes with
    # the checksum bytes cut off (read as zero), and a declared length of 1005 no longer fits.
    expect_after "send-long $PORT 0503${MAC_HEX}${KEY_HEX} 1004 1500" -- \
                 "Data Format is faill ! -- type 5X "
    expect_after "send-long $PORT 0503${MAC_HEX}${KEY_HEX} 1005 1500" -- "Data format error!!"
    kill -0 "$vesk_pid" || fail "daemon ended"
    ;;
  inactive-requests)
    # With no active interface each datagram first asks for eth0's link again, and a request
    # addressed to eth0's MAC address is still taken: eth0 stands in for the missing name.
    tap_eth0 10000 1
    start_vesk
    wait_line "active eth= "
    wait_serving
    again=($'\tSpeed: Unknown! (10000)' $'\tDuplex: Full')
    expect_after "send $PORT $(header 0602)" -- "${again[@]}" "Data Format is faill ! " "${again[@]}"
    expect_after "send $PORT 0602020000102031${KEY_HEX}00000000" -- "${again[@]}" "${again[@]}"
    ;;
  broadcast)
    # send_broadcast: out of eth0 while it is active, by the routing table while none is, an error
    # without a route; the socket carries no device binding after any of them. Broadcasts sent
    # from this namespace come back to its own listener on port 11001.
    tap_eth0 1000 1
    probe listen 11001 2 >/tmp/replies &
    listener=$!
    for ((i = 0; i < 100; i++)); do grep -q listening /tmp/replies && break; sleep 0.1; done
    r=$(probe broadcast eth0 0107aa)
    [ "$r" = $'\tSpeed: 1000Mb/s\n\tDuplex: Full\nresult 1, bound to \'\'' ] || fail "out of eth0: $r"
    [ "$(probe broadcast none 0107bb)" = "send error(101)
result 0, bound to ''" ] || fail "send without a route: $(probe broadcast none 0107bb)"
    ip route add default via 192.0.2.1 dev eth0
    [ "$(probe broadcast none 0107cc)" = "result 1, bound to ''" ] || fail "send by the route"
    wait "$listener"
    got=$(sed -n 's/^from 192\.0\.2\.10:[0-9]*, 3 bytes: //p' /tmp/replies)
    [ "$got" = "$(printf '01 07 AA\n01 07 CC')" ] || fail "broadcasts seen: [$(cat /tmp/replies)]"
    ;;
  replies-survive-link-changes)
    # Replies keep leaving by eth0 after it went down and came back, after the daemon's address
    # changed, and after eth0 was removed and made again (another interface index): the socket's
    # permission to broadcast is given once for its life, and the interface is looked up by its
    # name for every send.
    tap_eth0 1000 1
    probe listen 11001 60 >/tmp/replies &
    listener=$!
    for ((i = 0; i < 100; i++)); do grep -q listening /tmp/replies && break; sleep 0.1; done
    start_vesk
    wait_serving
    info=$(probe build 2 1 "$MAC_HEX" "$KEY_HEX")
    answers=0
    ask_info() {  # ask_info SOURCE WHEN: one request; its answer must come from SOURCE:11000
      answers=$((answers + 1))
      probe send "$PORT" "$info"
      for ((i = 0; i < 100; i++)); do
        [ "$(grep -c ' bytes: 02 02 ' /tmp/replies)" -ge "$answers" ] && break
        sleep 0.1
      done
      local got
      got=$(grep ' bytes: 02 02 ' /tmp/replies | sed -n "${answers}p")
      [[ "$got" == "from $1:11000, "* ]] || fail "$2: answer [$got] in [$(cat /tmp/replies)]"
    }
    ask_info 192.0.2.10 "at start"
    ip link set eth0 down
    ip link set eth0 up
    ask_info 192.0.2.10 "after eth0 went down and up"
    ip addr del 192.0.2.10/24 dev eth0
    ip addr add 192.0.2.20/24 dev eth0
    ask_info 192.0.2.20 "after the address changed"
    ip link del eth0
    tap_eth0 1000 1
    ask_info 192.0.2.10 "after eth0 was made again"
    kill "$listener" 2>/dev/null || true
    ;;
  children)
    # The shell commands that the daemon runs inherit none of its sockets (port 11000 stays the
    # daemon's alone, also while a script or a self-updated daemon runs) and start with SIGPIPE
    # at its default action. Each "ps" (one at start-up, one per discovery) records its
    # descriptors and ignored signals in a file of its own.
    tap_eth0 1000 1
    rm -f /tmp/.bin/ps
    printf '%s\n' '#!/bin/sh' \
      '{ ls -l /proc/self/fd/; grep "^SigIgn:" /proc/self/status; } >/tmp/ps.$$.part' \
      'mv /tmp/ps.$$.part /tmp/ps.$$.seen' 'exec busybox ps "$@"' >/tmp/.bin/ps
    chmod +x /tmp/.bin/ps
    start_vesk
    wait_serving
    probe send "$PORT" 0101 20
    for ((i = 0; i < 200; i++)); do
      [ "$(find /tmp -maxdepth 1 -name 'ps.*.seen' | wc -l)" -ge 2 ] && break
      sleep 0.1
    done
    seen=$(find /tmp -maxdepth 1 -name 'ps.*.seen')
    [ "$(echo "$seen" | wc -l)" -ge 2 ] || fail "no ps at start-up and discovery: [$seen]"
    for f in $seen; do
      if grep -q 'socket:' "$f"; then
        fail "a command inherited the daemon's socket: $(cat "$f")"
      fi
      mask=$(awk '/^SigIgn:/ {print $2}' "$f")
      (( (16#$mask & 0x1000) == 0 )) || fail "a command starts with SIGPIPE ignored (SigIgn $mask)"
    done
    ;;
  broken-pipe)
    # The reader of the traces goes away after the first line. Every later trace line then fails
    # to be written, and the daemon still answers a discovery.
    tap_eth0 1000 1
    probe listen 11001 60 >/tmp/replies &
    for ((i = 0; i < 100; i++)); do grep -q listening /tmp/replies && break; sleep 0.1; done
    mkfifo /tmp/traces
    head -n 1 </tmp/traces >/tmp/first &
    reader=$!
    "$vesk" >/tmp/traces 2>"$err" &
    vesk_pid=$!
    wait "$reader"
    [ "$(cat /tmp/first)" = "vesk version is 1.0.6.K3981 " ] || fail "first line: $(cat /tmp/first)"
    for ((i = 0; i < 200; i++)); do
      [ -n "$(ss -Hulnp "sport = :$PORT" 2>/dev/null)" ] && break
      kill -0 "$vesk_pid" 2>/dev/null || fail "daemon ended during start-up"
      sleep 0.1
    done
    probe send "$PORT" 0101 20
    for ((i = 0; i < 200; i++)); do
      grep -q "bytes: 01 02 " /tmp/replies && break
      kill -0 "$vesk_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$vesk_pid" 2>/dev/null || fail "the daemon ended when its trace reader went away"
    grep -q "bytes: 01 02 " /tmp/replies || fail "no discovery reply: [$(cat /tmp/replies)]"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
# A daemon built with the sanitizers prints its report on standard error, and may go on running.
if grep -qE 'ERROR: AddressSanitizer|runtime error:|LeakSanitizer' "$out" "$err" 2>/dev/null; then
  fail "sanitizer report in the daemon's output"
fi
echo "PASS: $case_name"
