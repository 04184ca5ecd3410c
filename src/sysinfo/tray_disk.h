// Readers of the disks in the trays, from /proc/scsi/scsi and /proc/partitions.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::sysinfo {

class DiskFiles;

// The disk in one tray. One static instance shared by all trays: each get_tray_disk call
// overwrites it, so a caller reads one tray's record before asking for the next.
struct TrayDisk {
  char size[21];      // 1024-byte blocks as decimal text (up to 20 digits); "0" when empty
  char model[30];     // model text from the tray line; "0" when empty
  char revision[20];  // revision text from the tray line, line end included; "0" when empty
  char state;         // '0' no disk, '1' not in /proc/partitions, '2' listed, '3' flash mode
};

// Fills the record for tray `tray` (1, 2 or 3). Ends the daemon (status 1) when /proc/scsi/scsi
// cannot be opened. Never null.
TrayDisk* get_tray_disk(int tray);

// The records of trays 1 to records.size() (at most 3; records[0] is tray 1), the caller's own:
// what get_tray_disk gives for each tray in turn, with the same lines printed, from one reading of
// /proc/scsi/scsi and /proc/partitions instead of one per tray.
void get_tray_disks(std::span<TrayDisk> records);
// The same, with /proc/partitions and the post-create program looked up in the reply's `files`.
void get_tray_disks(std::span<TrayDisk> records, DiskFiles& files);

// Updates the record's size and state from /proc/partitions. Always 0.
unsigned find_disk_partitions(const char* disk_name, TrayDisk* record);

// A block-count text read as a decimal number (leading digits; 0 when there are none; saturates
// at the largest 64-bit value).
std::uint64_t blocks_from_text(const char* text);

}  // namespace vesk::sysinfo
