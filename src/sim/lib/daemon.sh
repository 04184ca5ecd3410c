# shellcheck shell=bash
# The daemon in an appliance's root, installed as on a board: /usr/sbin/vesk and its start script
# /etc/init.d/S60vesk (the project's own, from dist/), which process 1 runs at every boot.
# /bin/vesk stays as a relative link to /usr/sbin/vesk for whoever copies the daemon from there.
#
# An ARM build of the daemon runs through qemu-user named explicitly inside the root: the static
# qemu-arm-static goes to /usr/bin, the ARM loader and C library of Debian's cross tree
# (/usr/TRIPLE/lib) go to /lib, the binary to /usr/sbin/vesk.arm, and /usr/sbin/vesk becomes a
# two-line script that runs it through qemu. Nothing is registered with the host's binfmt_misc.

# The ELF machine of a file: "arm", "native" (any other ELF) or "" (not ELF).
elf_machine() {
  local magic machine
  magic=$(od -An -tx1 -N4 "$1" 2>/dev/null | tr -d ' \n')
  [ "$magic" = 7f454c46 ] || return 0
  machine=$(od -An -tx1 -j18 -N2 "$1" | tr -d ' \n')
  if [ "$machine" = 2800 ]; then echo arm; else echo native; fi
}

# install_daemon ROOT DAEMON INIT_SCRIPT
install_daemon() {
  local root="$1" daemon="$2" script="$3"
  mkdir -p "$root/usr/sbin" "$root/etc/init.d" "$root/var/run" "$root/var/log"
  if [ "$(elf_machine "$daemon")" = arm ]; then
    install_arm_daemon "$root" "$daemon"
  else
    copy_with_libraries "$daemon" "$root" /usr/sbin/vesk
  fi
  ln -sfn ../usr/sbin/vesk "$root/bin/vesk"
  cp "$script" "$root/etc/init.d/S60vesk"
  chmod 755 "$root/etc/init.d/S60vesk"
  # The start script puts the daemon in a session of its own with BusyBox's setsid.
  [ -e "$root/bin/setsid" ] || ln -s busybox "$root/bin/setsid"
}

install_arm_daemon() {
  local root="$1" daemon="$2" qemu interp triple lib
  qemu=$(command -v qemu-arm-static) || die "an ARM daemon needs qemu-arm-static (apt-get install qemu-user-static)"
  interp=$(LC_ALL=C readelf -lW "$daemon" | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p')
  case "$interp" in
    */ld-linux-armhf.so.3) triple=arm-linux-gnueabihf ;;
    */ld-linux.so.3) triple=arm-linux-gnueabi ;;
    "") triple="" ;;  # linked statically
    *) die "ARM daemon $daemon: unknown program interpreter $interp" ;;
  esac
  if [ -n "$triple" ]; then
    [ -e "/usr/$triple/lib/${interp##*/}" ] ||
      die "ARM daemon: no /usr/$triple/lib/${interp##*/} (apt-get install libc6-${triple#arm-linux-}-cross)"
    mkdir -p "$root$(dirname "$interp")" "$root/lib"
    cp -L "/usr/$triple/lib/${interp##*/}" "$root$interp"
    for lib in $(LC_ALL=C readelf -dW "$daemon" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
      [ -e "$root/lib/$lib" ] || cp -L "/usr/$triple/lib/$lib" "$root/lib/$lib"
    done
  fi
  mkdir -p "$root/usr/bin"
  cp -L "$qemu" "$root/usr/bin/qemu-arm-static"
  cp -L "$daemon" "$root/usr/sbin/vesk.arm"
  printf '#!/bin/sh\n# The ARM daemon through qemu-user (this PC has no binfmt entry for ARM).\nexec /usr/bin/qemu-arm-static /usr/sbin/vesk.arm "$@"\n' \
    >"$root/usr/sbin/vesk"
  chmod 755 "$root/usr/sbin/vesk" "$root/usr/sbin/vesk.arm"
}
