// Readers of the data RAID volume md0, from /proc/mdstat, /proc/partitions and the firmware's
// /hddboot and /tmp/rss.
#pragma once

#include <span>

namespace vesk::sysinfo {

class DiskFiles;

// "J", "0", "1", "5" or "N" into the buffer (at least 2 bytes). Always 0. Ends the daemon when
// /proc/mdstat cannot be opened (and /hddboot exists).
unsigned get_raid_level(std::span<char> buffer);

// md0's block count as text, or "0". Always 0. Ends the daemon when /proc/partitions cannot be
// opened.
unsigned get_md0_size(std::span<char> buffer);
// The same from the reply's reading of /proc/partitions.
unsigned get_md0_size(std::span<char> buffer, DiskFiles& files);

// The first line of /tmp/rss, line end included: 0; 1 when the file cannot be opened.
unsigned get_raid_status(std::span<char> buffer);

}  // namespace vesk::sysinfo
