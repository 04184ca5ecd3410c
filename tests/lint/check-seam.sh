#!/usr/bin/env bash
# One owner per operating-system effect: in the daemon's layers only src/platform may call
# system, popen, sleep, exit, socket, ioctl or open a path itself. Everything else goes through
# platform/seam.h or platform/net.h. Prints the offending lines and fails when there are any.
set -euo pipefail
src="${1:?usage: check-seam.sh SRC_DIR}"
pattern='(^|[^A-Za-z0-9_.>])(std::)?(system|popen|pclose|sleep|usleep|nanosleep|exit|_exit|abort|socket|ioctl|setsockopt|bind|select|recvfrom|sendto|fopen|open|stat|lstat|unlink|remove|rename|write|fsync|mkstemp|readlink|fchown|fchmod)[[:space:]]*\('
hits=$(grep -nE "$pattern" "$src"/{common,core,protocol,handlers,sysinfo,actions}/*.cpp "$src"/{common,core,protocol,handlers,sysinfo,actions}/*.h 2>/dev/null \
       | grep -vE '^\S+:\s*//' | grep -vE ':[0-9]+:\s*(//|\*)' || true)
if [ -n "$hits" ]; then
  echo "calls that belong in src/platform:"
  echo "$hits"
  exit 1
fi
echo "seam check: no operating-system call outside src/platform"
