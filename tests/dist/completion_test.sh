#!/usr/bin/env bash
# The bash completion offers the commands and options that the programs themselves list, so a
# change of the programs' --help that the completion can no longer read shows here.
set -uo pipefail
dir="$1" setup="$2" sim="$3"
# shellcheck source=../lib/checks.sh
source "$(dirname "$0")/../lib/checks.sh"
# check WHAT WORD OFFERED: WORD is one of the words offered.
check() { expect_contains "$1 offers $2" " $2 " " $3 "; }
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$FUNCTION"
  echo "${COMPREPLY[*]}"
}
# shellcheck source=/dev/null
source "$dir/vesk-setup"
FUNCTION=_vesk_setup
got=$(complete_words "$setup" "")
for command in discover info decode set-network create-raid format self-update factory-mac; do
  check "vesk-setup" "$command" "$got"
done
check "vesk-setup set-network --" "--netmask" "$(complete_words "$setup" set-network --)"
check "vesk-setup format --" "--password-file" "$(complete_words "$setup" format --)"
check "vesk-setup create-raid 192.0.2.11" "linear" "$(complete_words "$setup" create-raid 192.0.2.11 "")"
if [ -x "$sim" ]; then
  # shellcheck source=/dev/null
  source "$dir/vesk-sim"
  FUNCTION=_vesk_sim
  got=$(complete_words "$sim" "")
  for command in up down status exec log output; do check "vesk-sim" "$command" "$got"; done
  check "vesk-sim up --profile" "two-disks" "$(complete_words "$sim" up --profile "")"
  check "vesk-sim exec" "pc" "$(complete_words "$sim" exec "")"
fi
checks_finish
