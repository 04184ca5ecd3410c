#!/usr/bin/env bash
# The choice of the ARM C library's version in tools/arm-packages.sh, over the archive states a
# fresh Debian 12 machine meets: one version everywhere, the security suite ahead for amd64 and
# armhf but not armel (the installed version is kept), the installed version gone from the ARM
# suites but a newer one common to all, and no possible version at all.
set -uo pipefail
# shellcheck source=../../tools/arm-packages.sh
source "$1/tools/arm-packages.sh"
# shellcheck source=../lib/checks.sh
source "$(dirname "$0")/../lib/checks.sh"
u14=2.36-9+deb12u14 u15=2.36-9+deb12u15 u13=2.36-9+deb12u13
# why | installed | armhf offers | armel offers | host offers | chosen
while IFS='|' read -r why installed armhf armel host want; do
  got=$(choose_libc_version "$installed" "$(tr ' ' '\n' <<<"$armhf")" "$(tr ' ' '\n' <<<"$armel")" \
    "$(tr ' ' '\n' <<<"$host")")
  expect_eq "$why" "$want" "$got"
done <<CASES
one version everywhere|$u14|$u14|$u14|$u14|$u14
security ahead for amd64 and armhf only: keep the installed|$u14|$u14 $u15|$u14|$u14 $u15|$u14
installed gone from the ARM suites: the newest common one|$u13|$u14 $u15|$u14 $u15|$u14 $u15|$u15
installed newer than any ARM version: none|$u15|$u14|$u14|$u14 $u15|
armel lacks every armhf version: none|$u14|$u15|$u13|$u14 $u15|
CASES
checks_finish
