// The data RAID volume md0: its level from /proc/mdstat (only once the firmware has left its
// /hddboot marker), its size from /proc/partitions and the firmware's status line in /tmp/rss.
#include "sysinfo/raid.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "platform/seam.h"
#include "sysinfo/disk_files.h"
#include "sysinfo/file_reader.h"

namespace vesk::sysinfo {

namespace {

using common::Line;

constexpr std::size_t kLineCapacity = 199;
constexpr std::size_t kStatusCapacity = 99;
constexpr std::size_t kBlockCountCapacity = 20;

}  // namespace

unsigned get_raid_level(std::span<char> buffer) {
  // The marker's presence is all that counts: it is looked up, never opened or read.
  if (!platform::path_exists("/hddboot")) {
    std::printf("error open hddboot file");
    common::put_text(buffer, "N");
    return 0;
  }

  FileReader file("/proc/mdstat");
  if (!file.is_open()) {
    std::printf("error open RAID file");
    platform::exit_daemon(1);
  }
  // Lines are read up to 199 characters; the rest of a longer line is dropped, so it can never
  // pass for a line of its own. The personality stands right behind "md0 : ", well within them.
  std::array<char, kLineCapacity + 1> line{};
  const char* level = "N";
  while (file.read_line(line) != Line::kEnd) {
    std::string_view text(line.data());
    std::size_t at = text.find("md0 : ");
    if (at == std::string_view::npos) {
      continue;
    }
    std::string_view tail = text.substr(at);
    if (tail.find("linear") != std::string_view::npos) {
      level = "J";
    } else if (tail.find("raid0") != std::string_view::npos) {
      level = "0";
    } else if (tail.find("raid1") != std::string_view::npos) {
      level = "1";
    } else if (tail.find("raid5") != std::string_view::npos) {
      level = "5";
    }
    break;
  }
  common::put_text(buffer, level);
  return 0;
}

unsigned get_md0_size(std::span<char> buffer) {
  DiskFiles files;
  return get_md0_size(buffer, files);
}

unsigned get_md0_size(std::span<char> buffer, DiskFiles& files) {
  FileReader* file = files.lines();
  if (file == nullptr) {
    std::printf("error open PARTITIONS_PATH file");
    platform::exit_daemon(1);
  }
  // A line cut at 199 characters has lost its line end, so it cannot end with " md0\n".
  std::array<char, kLineCapacity + 1> line{};
  while (file->read_line(line) != Line::kEnd) {
    std::string_view text(line.data());
    if (text.size() < 5 || text.substr(text.size() - 5) != " md0\n") {
      continue;
    }
    std::string_view rest = text;
    common::next_word(rest);
    common::next_word(rest);
    std::string_view blocks = common::next_word(rest);
    std::string_view name = common::next_word(rest);
    // The third word is md0's block count, read whole up to 20 digits. A line without one, or
    // with a longer one, is skipped rather than cut: a cut count would understate the volume.
    if (name != "md0" || blocks.size() > kBlockCountCapacity) {
      continue;
    }
    common::put_text(buffer, blocks);
    return 0;
  }
  common::put_text(buffer, "0");
  return 0;
}

unsigned get_raid_status(std::span<char> buffer) {
  std::printf("start get_raid_status \n");
  FileReader file("/tmp/rss");
  if (!file.is_open()) {
    return 1;
  }
  // The first line, up to 99 characters: a longer line is cut there (its line end lost), and the
  // copy is cut again to the caller's buffer.
  std::array<char, kStatusCapacity + 1> line{};
  if (file.read_line(line) != Line::kEnd) {
    std::printf("get_raid_status=%s", line.data());
    common::put_text(buffer, line.data());
  }
  return 0;
}

}  // namespace vesk::sysinfo
