#!/usr/bin/env bash
# Installs what the ARM builds and their tests need on a Debian 12 PC, when it is missing: Debian's
# cross compilers for armhf and armel, the targets' Nettle through multiarch, and qemu-user-static
# (the ARM unit suites and the ARM daemon in vesk-sim run under it; nothing is registered with
# binfmt_misc).
#
# The targets' C library (libc6:armhf, libc6:armel) is Multi-Arch "same": it must carry exactly
# the version of the PC's own libc6. The security suite sometimes holds a newer libc6 for amd64
# and armhf than for armel; apt then offers no consistent set and gives up. So the version is
# chosen here: the PC's installed version when the archive offers it for both ARM architectures,
# else the newest version that the archive offers for all three (the PC's libc6 then moves to it
# too). When there is none, this says so and stops.
set -euo pipefail

TOOLS=(cmake ninja-build pkg-config qemu-user-static googletest
  g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
  g++-arm-linux-gnueabi binutils-arm-linux-gnueabi)
TARGET_LIBS=(nettle-dev:armhf nettle-dev:armel)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# The versions of libc6 that the archive offers for one architecture, one a line.
offered() { apt-cache madison "libc6:$1" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' | sort -u; }

# choose_libc_version INSTALLED ARMHF_LIST ARMEL_LIST HOST_LIST: prints the version for all
# three, or nothing when there is none (the lists one version a line).
choose_libc_version() {
  local installed="$1" common newest
  common=$(comm -12 <(sort -u <<<"$2") <(sort -u <<<"$3"))
  if grep -qxF "$installed" <<<"$common"; then
    echo "$installed"
    return
  fi
  newest=$(comm -12 <(echo "$common") <(sort -u <<<"$4") | grep . | sort -V | tail -n1)
  if [ -n "$newest" ] && dpkg --compare-versions "$newest" gt "$installed"; then
    echo "$newest"
  fi
}

main() {
  local missing=() p arch added="" host_arch host_version version pins
  for p in "${TOOLS[@]}" "${TARGET_LIBS[@]}"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "arm-packages: missing ${missing[*]}; run as root to install them" >&2
    return 1
  fi
  for arch in armhf armel; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      dpkg --add-architecture "$arch"
      added=1
    fi
  done
  echo "installing:${missing[*]}"
  apt-get update -q

  host_arch=$(dpkg --print-architecture)
  host_version=$(dpkg-query -W -f='${Version}' "libc6:$host_arch")
  version=$(choose_libc_version "$host_version" "$(offered armhf)" "$(offered armel)" \
    "$(offered "$host_arch")")
  if [ -z "$version" ]; then
    echo "arm-packages: libc6 $host_version is installed for $host_arch, but the archive offers" >&2
    echo "  libc6:armhf $(offered armhf | tr '\n' ' ')and libc6:armel $(offered armel | tr '\n' ' ')" >&2
    echo "  and no version newer than $host_version for all three; the ARM C libraries must carry" >&2
    echo "  the PC's version (Multi-Arch: same). Try again when the archive's ARM builds catch up." >&2
    return 1
  fi
  pins=("libc6:armhf=$version" "libc6:armel=$version")
  [ "$version" = "$host_version" ] || pins+=("libc6:$host_arch=$version")
  echo "C library for the ARM targets: libc6 $version${added:+ (architectures armhf and armel added)}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${pins[@]}" "${missing[@]}"
}

# Sourced by its test for choose_libc_version alone.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  main "$@"
fi
