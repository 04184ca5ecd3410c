// Disk format and the system volume md11, and the RAID build monitor that the data RAID creation
// uses too.
//
// The format itself runs as a background script; the daemon only watches, through /tmp/mds, whether
// the kernel still shows md11 resynchronising. The monitor looks every 5 seconds.
#include "actions/disk_format.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/scripts.h"
#include "actions/text.h"
#include "platform/owned.h"
#include "platform/seam.h"
#include "sysinfo/tray_disk.h"

namespace vesk::actions {

namespace {

constexpr const char* kStopArrays =
    "mdlist=`cat /proc/mdstat|awk '/^md/{print substr($1,3)}'`\n"
    "for mdnum in $mdlist\n"
    "do\n"
    "\tif [ ! -e /dev/md$mdnum ];then\n"
    "\t\tmknod /dev/md$mdnum b 9 $mdnum\n"
    "\tfi\n"
    "\tswapoff /dev/md$mdnum\n"
    "\tumount /dev/md$mdnum\n"
    "\tmdadm --stop /dev/md$mdnum\n"
    "done\n";

bool tray_has_disk(int tray) {
  const sysinfo::TrayDisk* disk = sysinfo::get_tray_disk(tray);
  return disk != nullptr && sysinfo::blocks_from_text(disk->size) > 0;
}

const char* md11_tail(bool first, bool second) {
  if (first && second) {
    return " --raid-devices=2 /dev/sda3 /dev/sdb3 --run\n";
  }
  return first ? " --raid-devices=2 /dev/sda3 missing --run\n"
               : " --raid-devices=2 missing /dev/sdb3 --run\n";
}

}  // namespace

unsigned format_disks() {
  const bool first = tray_has_disk(1);
  const bool second = tray_has_disk(2);
  if (!first && !second) {
    return 1;
  }
  FixedText<1000> script;  // the longest script, both disks, is 541 bytes
  bool fits =
      script.append("#!/bin/sh\n") && script.append("umount /boot\n") && script.append(kStopArrays);
  if (first) {
    fits = fits && script.append("/sbin/fdisk /dev/sda < /etc/fdisk.conf\n");
  }
  if (second) {
    fits = fits && script.append("/sbin/fdisk /dev/sdb < /etc/fdisk.conf\n");
  }
  fits = fits && script.append("mdadm --zero-superblock /dev/sda*\n") &&
         script.append("mdadm --zero-superblock /dev/sdb*\n") &&
         script.append("/bin/mdadm --create /dev/md11 --force --level=1") &&
         script.append(md11_tail(first, second)) &&
         script.append("/sbin/mkfs.minix -v /dev/md11\n") &&
         script.append("mount /dev/md11 /boot\n");
  if (!fits) {
    return 1;  // cannot happen with these fixed lines; never run a cut script
  }
  std::printf("cmd = %s\n cmd size=%d", script.c_str(), static_cast<int>(script.length));
  if (run_command_script(script.c_str(), ScriptMode::kBackground) != 0) {
    return 1;
  }
  if (wait_raid_build("md11", 30) != 0) {
    print_outcome("Building md11 fail!!!");
    return 1;
  }
  platform::sleep_seconds(5);
  print_outcome("Format complete!!!");
  return 0;
}

unsigned wait_raid_build(const char* array_name, unsigned limit_seconds) {
  // The command has a 100-byte buffer: array names of up to 10 characters fit. A longer name is
  // refused rather than run as a cut command.
  std::array<char, 100> command{};
  const int length = std::snprintf(command.data(), command.size(),
                                   "cat /proc/mdstat|sed -n '/^%s/,/^md[0-9]/p'|grep resync|cut "
                                   "-d] -f2|cut -d= -f1 > /tmp/mds\n",
                                   array_name);
  if (length < 0 || static_cast<std::size_t>(length) >= command.size()) {
    std::printf("building RAID %s Fail \n", array_name);
    return 1;
  }
  // Only the first line of /tmp/mds is read at each look; a longer one is cut to 99 characters.
  std::array<char, 100> line{};
  platform::sleep_seconds(5);
  platform::run_command(command.data());
  std::printf("try command %s \n", command.data());
  platform::File file = platform::open_owned_file("/tmp/mds", "r");
  unsigned elapsed = 5;
  for (;;) {
    line.fill('\0');
    const bool have_line = read_cut_line(file.get(), line);
    if (!have_line || elapsed > limit_seconds) {
      if (!have_line && elapsed <= limit_seconds) {
        std::printf("building RAID %s OK \n", array_name);
        return 0;
      }
      std::printf("building RAID %s Fail \n", array_name);
      return 1;
    }
    elapsed += 5;
    const char* resync = std::strstr(line.data(), "resync");
    if (resync == nullptr) {
      std::printf("building RAID %s OK with %s \n", array_name, "");
      return 0;
    }
    file.reset();  // not held over the wait and the command
    platform::sleep_seconds(5);
    std::printf("building RAID %s \n", array_name);
    platform::run_command(command.data());
    file = platform::open_owned_file("/tmp/mds", "r");
    if (limit_seconds > 1000) {
      // A long build is not waited for: one more wait, then it counts as built.
      std::printf("building RAID %s OK with %s \n", array_name, resync);
      return 0;
    }
  }
}

}  // namespace vesk::actions
