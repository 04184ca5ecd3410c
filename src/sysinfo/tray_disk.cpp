// The disk in each tray: the tray's line in /proc/scsi/scsi names the disk, its model and its
// revision; /proc/partitions gives its size and tells whether it already carries partitions.
#include "sysinfo/tray_disk.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/text.h"
#include "platform/seam.h"
#include "sysinfo/disk_files.h"
#include "sysinfo/file_reader.h"

namespace vesk::sysinfo {

namespace {

using common::Line;

// The one record of get_tray_disk, overwritten by each call; callers read it before the next.
TrayDisk tray_record;

constexpr std::size_t kDiskNameCapacity = 7;
constexpr std::size_t kTrayLineCapacity = 199;
constexpr std::size_t kBlockCountCapacity = 20;
constexpr std::size_t kPartitionNameCapacity = 9;

template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  common::put_text(std::span<char>(field, N), text);
}

// The texts of one tray line, as views into the line.
struct TrayLine {
  std::string_view disk;
  std::string_view model;
  std::string_view revision;
};

// Takes disk name, model and revision from a line that holds the tray pattern. A line without
// "Disk:", "Model:" or "Rev:" in that order, or whose disk name is longer than 7 characters, is
// skipped (false): a cut device name could name another disk. Over-long model and revision texts
// are cut to their fields by the caller; they are only shown to the user.
bool split_tray_line(std::string_view line, std::size_t from, TrayLine* out) {
  std::size_t disk = line.find("Disk:", from);
  if (disk == std::string_view::npos) {
    return false;
  }
  disk += 5;
  std::size_t model = line.find("Model:", disk);
  if (model == std::string_view::npos) {
    return false;
  }
  std::size_t rev = line.find("Rev:", model + 6);
  if (rev == std::string_view::npos) {
    return false;
  }
  // The disk name ends one character before "Model:", the model two before "Rev:".
  std::size_t disk_end = model > disk ? model - 1 : disk;
  std::size_t model_end = rev >= model + 6 + 2 ? rev - 2 : model + 6;
  out->disk = line.substr(disk, disk_end - disk);
  out->model = line.substr(model + 6, model_end - (model + 6));
  out->revision = line.substr(rev + 4);
  return out->disk.size() <= kDiskNameCapacity;
}

// What the tray lines say about one tray: its disk's name, when a line names one.
struct TrayScan {
  std::array<char, kDiskNameCapacity + 1> disk_name{};
  bool found = false;
};

// At most three trays are looked up in one reading of the files.
constexpr std::size_t kMostTrays = 3;

// Reads /proc/scsi/scsi once for the trays first_tray, first_tray + 1, ... (records[i] and
// scans[i] are tray first_tray + i): each line is matched against every tray's pattern, so each
// record gets what a reading of the file for that tray alone would give. Ends the daemon
// (status 1) when the file cannot be opened.
void scan_tray_lines(int first_tray, std::span<TrayDisk> records, std::span<TrayScan> scans) {
  FileReader file("/proc/scsi/scsi");
  if (!file.is_open()) {
    std::printf("error open ScSI file");
    platform::exit_daemon(1);
  }
  std::array<std::array<char, 24>, kMostTrays> patterns{};
  const std::size_t trays = std::min({records.size(), scans.size(), kMostTrays});
  for (std::size_t i = 0; i < trays; ++i) {
    std::snprintf(patterns[i].data(), patterns[i].size(), "Vantor: Tray:%d ",
                  first_tray + static_cast<int>(i));
  }
  // A line is read up to 199 characters; a longer one is cut there and the rest of it dropped.
  std::array<char, kTrayLineCapacity + 1> line{};
  while (file.read_line(line) != Line::kEnd) {
    std::string_view text(line.data());
    for (std::size_t i = 0; i < trays; ++i) {
      std::size_t at = text.find(patterns[i].data());
      TrayLine parts;
      if (at == std::string_view::npos || !split_tray_line(text, at, &parts)) {
        continue;
      }
      // The last matching line wins; model and revision replace the previous texts whole.
      TrayDisk& record = records[i];
      common::put_text(scans[i].disk_name, parts.disk);
      std::memset(record.model, 0, sizeof record.model);
      std::memset(record.revision, 0, sizeof record.revision);
      set_field(record.model, parts.model);
      set_field(record.revision, parts.revision);
      scans[i].found = true;
    }
  }
}

// Updates the record's size and state from the first read of /proc/partitions, as
// find_disk_partitions describes. Only that read's bytes (at most 4096) are examined; a line that
// its end cuts has no line end there and is not examined, nor is anything behind it.
void match_partitions(DiskFiles& files, const char* disk_name, TrayDisk* record) {
  const bool post_create = files.post_create();
  std::span<const char> data;
  if (!files.first_read(data)) {
    std::perror("/proc/partitions");
    return;
  }
  if (data.empty()) {
    return;
  }
  std::string_view rest(data.data(), data.size());
  const std::string_view disk(disk_name);

  // The words of the last line that had any: a line without words leaves them in place.
  std::array<char, kBlockCountCapacity + 1> blocks{};
  std::array<char, kPartitionNameCapacity + 1> name{};
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::string_view words[4];
    std::size_t found = 0;
    for (; found < 4; ++found) {
      words[found] = common::next_word(line);
      if (words[found].empty()) {
        break;
      }
    }
    if (found > 0) {
      // A block count over 20 digits or a name of ten characters or more is no disk of this
      // appliance: the line is skipped and forgotten. Cutting either could make it match a disk.
      if ((found > 2 && words[2].size() > kBlockCountCapacity) ||
          (found > 3 && words[3].size() > kPartitionNameCapacity)) {
        blocks[0] = '\0';
        name[0] = '\0';
        continue;
      }
      if (found > 2) {
        common::put_text(blocks, words[2]);
      }
      if (found > 3) {
        common::put_text(name, words[3]);
      }
    }
    const std::string_view current(name.data());
    if (current.empty()) {
      continue;
    }
    if (current == disk) {
      set_field(record->size, blocks.data());
      record->state = '2';
    } else if (current > disk && std::strncmp(name.data(), disk_name, 3) == 0 && !post_create) {
      std::printf("flash mode and find partition\n");
      record->state = '3';
    }
  }
}

// Fills the records of the trays first_tray, first_tray + 1, ... (at most three).
void fill_trays(int first_tray, std::span<TrayDisk> records, DiskFiles& files) {
  std::array<TrayScan, kMostTrays> scans{};
  scan_tray_lines(first_tray, records, scans);
  // The partition table is read at the first tray that has a disk, and only then.
  for (std::size_t i = 0; i < records.size() && i < scans.size(); ++i) {
    TrayDisk& record = records[i];
    if (!scans[i].found) {
      set_field(record.size, "0");
      set_field(record.model, "0");
      set_field(record.revision, "0");
      record.state = '0';
      continue;
    }
    // A disk that /proc/partitions does not list keeps size "0", never another tray's size.
    set_field(record.size, "0");
    record.state = '1';
    match_partitions(files, scans[i].disk_name.data(), &record);
  }
}

}  // namespace

void get_tray_disks(std::span<TrayDisk> records, DiskFiles& files) {
  fill_trays(1, records, files);
}

void get_tray_disks(std::span<TrayDisk> records) {
  DiskFiles files;
  fill_trays(1, records, files);
}

TrayDisk* get_tray_disk(int tray) {
  DiskFiles files;
  fill_trays(tray, std::span(&tray_record, 1), files);
  return &tray_record;
}

unsigned find_disk_partitions(const char* disk_name, TrayDisk* record) {
  DiskFiles files;
  match_partitions(files, disk_name, record);
  return 0;
}

std::uint64_t blocks_from_text(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    auto digit = static_cast<std::uint64_t>(*text - '0');
    if (value > (kMax - digit) / 10) {
      return kMax;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vesk::sysinfo
