// Data RAID creation: tears down md0 and md10, builds the swap mirror md10 over the partitions 1
// and the data volume md0 over the partitions 2 at the requested level, then runs the appliance's
// post-create program and waits for its report in /tmp/post_create.
//
// A disk takes part when its partition 3 is a member of an array (the format put it into md11).
#include "actions/data_raid.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/disk_format.h"
#include "actions/scripts.h"
#include "actions/text.h"
#include "platform/owned.h"
#include "platform/seam.h"
#include "sysinfo/raid.h"
#include "sysinfo/tray_disk.h"

namespace vesk::actions {

namespace {

constexpr const char* kTeardown =
    "umount /dev/md0\n"
    "swapoff /dev/md10\n"
    "/bin/mdadm --stop /dev/md10\n"
    "/bin/mdadm --stop /dev/md0\n"
    "/bin/mdadm --zero-superblock /dev/sda1\n"
    "/bin/mdadm --zero-superblock /dev/sda2\n"
    "/bin/mdadm --zero-superblock /dev/sdb1\n"
    "/bin/mdadm --zero-superblock /dev/sdb2\n";

constexpr const char* kSwapPrefix = "/bin/mdadm --create /dev/md10 --force --level=1";
constexpr const char* kDataPrefix = "/bin/mdadm --create /dev/md0 --force --chunk=64 --level=";

// The texts are held in the record, not pointed to: a table of pointers in the daemon would cost
// a relocation for each of them at start-up.
struct RaidTails {
  char swap[61];
  char data_mirror[45];  // md0 tail for level "1"
  char data_other[45];   // md0 tail for "linear" and "0"
  char disks[4];         // the disk numbers, as traced
};

constexpr RaidTails kBoth = {" --raid-devices=4 /dev/sda1 /dev/sdb1 missing missing --run\n",
                             " --raid-devices=2 /dev/sda2 /dev/sdb2 --run\n",
                             " --raid-devices=2 /dev/sda2 /dev/sdb2 --run\n", "1\t2"};
constexpr RaidTails kFirst = {" --raid-devices=4 /dev/sda1 missing missing missing --run\n",
                              " --raid-devices=2 /dev/sda2 missing --run\n",
                              " --raid-devices=1 /dev/sda2 --run\n", "1"};
constexpr RaidTails kSecond = {" --raid-devices=4 missing /dev/sdb1 missing missing --run\n",
                               " --raid-devices=2 missing /dev/sdb2 --run\n",
                               " --raid-devices=1 /dev/sdb2 --run\n", "2"};

const char* level_for(char type) {
  switch (type) {
    case 'J':
      return "linear";
    case '0':
      return "0";
    case '1':
      return "1";
    default:
      return nullptr;
  }
}

}  // namespace

unsigned check_no_data_volume() {
  std::array<char, 100> size{};
  sysinfo::get_md0_size(size);
  size.back() = '\0';
  std::printf("raid_volume=%s\n", size.data());
  return sysinfo::blocks_from_text(size.data()) < 1 ? 1 : 0;
}

unsigned create_data_raid(std::span<char> raid_type) {
  if (raid_type.empty()) {
    return 1;  // no type at all
  }
  // Only the first character counts; the caller's text is cut to it when there is room for the
  // NUL. The type is used from a copy, so a one-byte buffer is never read past.
  if (raid_type.size() > 1) {
    raid_type[1] = '\0';
  }
  const std::array<char, 2> type = {raid_type[0], '\0'};
  std::array<char, 5> shown_type{};  // the request's byte, escaped when it is no printable one
  printable_text(type.data(), shown_type);
  std::printf("raid_type = %s\n", shown_type.data());
  if (check_no_data_volume() == 0) {
    return 1;
  }
  sysinfo::get_tray_disk(1);
  sysinfo::get_tray_disk(2);

  bool first = false;
  bool second = false;
  {
    // Closed before any command runs, so that none of them inherits it.
    const platform::File mdstat = platform::open_owned_file("/proc/mdstat", "r");
    if (mdstat == nullptr) {
      std::printf("error open mdstat file");
      platform::exit_daemon(1);
    }
    // Read in pieces of at most 199 characters, as lines are; a longer line is seen piece by piece.
    std::array<char, 200> piece{};
    while (std::fgets(piece.data(), static_cast<int>(piece.size()), mdstat.get()) != nullptr) {
      first = first || contains(piece.data(), "sda3");
      second = second || contains(piece.data(), "sdb3");
    }
  }

  const char* level = level_for(type[0]);
  if (level == nullptr) {
    return 1;
  }
  if (!first && !second) {
    return 1;
  }
  const RaidTails& tails = first && second ? kBoth : (first ? kFirst : kSecond);
  const char* data_tail = type[0] == '1' ? tails.data_mirror : tails.data_other;

  FixedText<500> script;  // the longest, both disks, is 362 bytes
  FixedText<200> data;    // the longest command is 106 bytes
  const bool fits = script.append("#!/bin/sh\n") && script.append(kTeardown) &&
                    script.append(kSwapPrefix) && script.append(tails.swap) &&
                    data.append(kDataPrefix) && data.append(level) && data.append(data_tail);
  if (!fits) {
    return 1;  // cannot happen with these fixed texts; never run a cut command
  }
  std::printf("cmd = %s\n cmd size=%d", script.c_str(), static_cast<int>(script.length));
  std::printf("raid_type = %s\n", shown_type.data());
  std::printf("raid_inraid = %s\n", tails.disks);
  std::puts("set type inraid ok");

  if (run_command_script(script.c_str(), ScriptMode::kBackground) != 0) {
    return 1;
  }
  if (wait_raid_build("md10", 10000) != 0) {
    print_outcome("Building md10 fail!!!");
    return 1;
  }
  platform::run_command("/sbin/mkswap /dev/md10\n");
  platform::sleep_seconds(5);
  platform::run_command("chmod 600 /dev/md10\n");
  platform::run_command("swapon /dev/md10\n");
  platform::run_command(data.c_str());
  if (wait_raid_build("md0", 10000) != 0) {
    print_outcome("Building md0 fail!!!");
    return 1;
  }
  platform::run_command("/app/bin/post_create\n");
  std::puts("into post create");
  if (wait_post_create(50) != 0) {
    print_outcome("Post create fail!!!");
    return 1;
  }
  print_outcome("Create RAID complete!!!");
  return 0;
}

unsigned wait_post_create(unsigned limit_seconds) {
  // Lines of the status file are read up to 99 characters; a longer line is cut there and the
  // rest of it dropped, so it still counts as one line.
  std::array<char, 100> line{};
  const auto fail = [] {
    std::puts("post create fail");
    return 1U;
  };
  platform::sleep_seconds(5);
  std::puts("try post create");
  platform::File file = platform::open_owned_file("/tmp/post_create", "r");
  unsigned elapsed = 5;
  if (!read_cut_line(file.get(), line)) {
    return fail();
  }
  for (;;) {
    if (elapsed > limit_seconds) {
      return fail();
    }
    if (const char* running = std::strstr(line.data(), "post create running")) {
      std::printf("%s", running);
      file.reset();  // not held over the wait
      platform::sleep_seconds(5);
      elapsed += 5;
      file = platform::open_owned_file("/tmp/post_create", "r");
      if (!read_cut_line(file.get(), line)) {
        return fail();
      }
      continue;
    }
    std::printf("try post create2");
    if (const char* finish = std::strstr(line.data(), "post create finish")) {
      std::printf("%s", finish);
      std::puts("post create finish");
      return 0;
    }
    if (!read_cut_line(file.get(), line)) {
      return fail();
    }
  }
}

}  // namespace vesk::actions
