// Disk format and the system volume md11, and the RAID build monitor.
#pragma once

namespace vesk::actions {

// 0 when the format script was started and md11's build was seen through, 1 otherwise.
unsigned format_disks();

// Watches /proc/mdstat (through /tmp/mds) for a resynchronisation of the named array:
// 0 built (or none seen), 1 failure or time-out.
unsigned wait_raid_build(const char* array_name, unsigned limit_seconds);

}  // namespace vesk::actions
