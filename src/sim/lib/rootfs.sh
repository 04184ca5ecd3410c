# shellcheck shell=bash
# The root file system of one simulated appliance, assembled under the state directory:
#
#   bin/busybox + applet links     the shell utilities (the daemon runs them by name or path)
#   bin/sh                         dash; see below
#   usr/sbin/vesk, lib*/           the daemon and the shared libraries it and the shell need
#   etc/init.d/S60vesk             the daemon's start script, run by process 1 (lib/daemon.sh)
#   sbin/init                      vesk-sim-init, process 1 of the appliance
#   stand-ins (rootfs/ tree)       mdadm, fdisk, fw_setenv, reboot, ... (busybox sh scripts)
#   profile trees                  firmware files and /proc fixture files, laid over the rest
#   proc/net -> /sim/proc/net      the kernel's own route table of the appliance's namespace
#   sim/                           command log, daemon output, stand-in state, real procfs
#
# /bin/sh is dash rather than BusyBox's ash: the BusyBox shell of Debian's build runs its own
# applets in preference to any file on PATH, so "ps", "reboot", "date", "mount", "swapon" and the
# like would bypass the appliance's stand-ins. BusyBox's shell stays available as /bin/ash.

# Applets linked into /bin; the stand-ins replace the ones that only the appliance has.
SIM_APPLETS="ash awk base64 basename cat chmod cmp cp cut dd diff dirname echo env expr false find grep
  gunzip gzip head hexdump hostname id ip kill ln logger ls md5sum mkdir mkfifo mknod mktemp mv nc
  netstat od ping printf pwd readlink rm rmdir sed seq sleep sort stat sync syslogd tail tar tee test
  touch tr true uname uniq usleep vi wc xargs zcat [ [["
SIM_SBIN_APPLETS="ifconfig route"

# Copies an executable and every shared library it loads (and the loader) into the root.
copy_with_libraries() {
  local binary="$1" root="$2" target="$3" lib
  mkdir -p "$root$(dirname "$target")"
  cp -L "$binary" "$root$target"
  for lib in $(LC_ALL=C ldd "$binary" 2>/dev/null | awk '/=> \// { print $3 } /^[ \t]*\// { print $1 }'); do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

# Resolves a --profile argument: a built-in name or a directory path.
profile_dir() {
  local profile="$1"
  if [ -d "$VESK_SIM_SHARE/profiles/$profile" ] && [[ "$profile" != */* ]]; then
    echo "$VESK_SIM_SHARE/profiles/$profile"
  elif [ -d "$profile" ]; then
    (cd "$profile" && pwd)
  else
    die "unknown profile '$profile' (built in: $(ls "$VESK_SIM_SHARE/profiles" | tr '\n' ' '))"
  fi
}

# A profile holds directories and regular files only: a symbolic link or a device in it could
# make the host's writes that follow land outside the appliance.
check_profile() {
  local dir="$1" odd
  odd=$(cd "$dir" && find . ! -type f ! -type d -print -quit)
  [ -z "$odd" ] || die "profile $dir: ${odd#./} is neither a file nor a directory"
}

# A path of .remove, inside the appliance: no "..", and no symbolic link on the way to it (the
# last part may be a link: rm removes the link itself).
check_removal() {
  local root="$1" path="$2" part walked=""
  case "/$path/" in
    */../* | */./* | *//*) die "profile .remove: '$path' must be a plain path inside the appliance" ;;
  esac
  while [[ "$path" == */* ]]; do
    part="${path%%/*}"
    path="${path#*/}"
    walked="$walked/$part"
    [ ! -L "$root$walked" ] || die "profile .remove: '$walked' is a link"
  done
}

# Lays a profile over the root: first its parent (named in .parent), then its own files, then
# the removals listed in .remove (paths inside the appliance, one a line).
lay_profile() {
  local dir="$1" root="$2" depth="${3:-0}" parent path
  [ "$depth" -lt 8 ] || die "profile parents nest too deep at $dir"
  check_profile "$dir"
  if [ -f "$dir/.parent" ]; then
    parent=$(head -n1 "$dir/.parent")
    lay_profile "$(profile_dir "$parent")" "$root" $((depth + 1))
  fi
  (cd "$dir" && tar --exclude=./.parent --exclude=./.remove --exclude=./.about -cf - .) |
    tar -xf - -C "$root"
  if [ -f "$dir/.remove" ]; then
    while IFS= read -r path; do
      path="${path#/}"
      [ -n "$path" ] || continue
      check_removal "$root" "$path"
      rm -rf "${root:?}/$path"
    done <"$dir/.remove"
  fi
}

# build_root ROOT INDEX PROFILE_DIR MAC ADDRESS HOST_ID
# The host writes into the root only here, before the appliance first runs; the whole tree then
# belongs to the appliance's root (HOST_ID on the host), and nothing of the host writes into it
# again.
build_root() {
  local root="$1" index="$2" profile="$3" mac="$4" address="$5" host_id="$6" applet
  rm -rf "$root"
  mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,dev,tmp,var,app/bin,app/cfg,img,boot,proc,sim/proc,sim/state}
  chmod 1777 "$root/tmp"
  ln -s ../tmp "$root/var/tmp"

  cp /bin/busybox "$root/bin/busybox"
  for applet in $SIM_APPLETS; do ln -s busybox "$root/bin/$applet"; done
  for applet in $SIM_SBIN_APPLETS; do ln -s ../bin/busybox "$root/sbin/$applet"; done
  ln -s ../../bin/busybox "$root/usr/bin/awk"
  copy_with_libraries /bin/dash "$root" /bin/sh
  install_daemon "$root" "$VESK_DAEMON" "$VESK_INIT_SCRIPT"
  copy_with_libraries "$VESK_SIM_BIN/vesk-sim-init" "$root" /sbin/init

  # Device files are bind-mounted over these at boot; the root itself is mounted nodev, so no
  # node can reach a host device (and appliance root may not make one anyway).
  touch "$root"/dev/{null,zero,random,urandom,tty}

  # The base tree (stand-ins, start script, firmware defaults), a serial number of this
  # appliance's own, then the profile (which may bring its own serial number too).
  (cd "$VESK_SIM_SHARE/rootfs" && tar -cf - .) | tar -xf - -C "$root"
  printf 'VT22A001%04d\n' "$index" >"$root/img/serial_number"
  lay_profile "$profile" "$root"
  ln -sfn /sim/proc/net "$root/proc/net"
  ln -sfn /sim/proc/self "$root/proc/self"

  # This appliance's identity and network start-up.
  [ -s "$root/etc/hostname" ] || echo "NAS$index" >"$root/etc/hostname"
  printf 'bootdelay=3\nbaudrate=115200\nethaddr=%s\n' "${mac^^}" >"$root/sim/state/fw_env"
  printf '#!/bin/sh\n/sbin/ifconfig eth0 %s netmask 255.255.255.0 broadcast +\n/sbin/ifconfig eth0 up\n/sbin/route add default gw %s\n' \
    "$address" "$SIM_GATEWAY" >"$root/app/cfg/cfg_nic0"
  printf 'ADDRESS=%s\nGATEWAY=%s\n' "$address" "$SIM_GATEWAY" >"$root/sim/network"
  : >"$root/sim/commands.log"
  : >"$root/sim/output.log"
  : >"$root/sim/boot.log"
  chown -R -P -h "$host_id:$host_id" "$root"
}
