// /proc/partitions and whether the post-create program /app/bin/post_create is installed, as the
// parts of one reply see them: the tray disks, md0's size and the post-create switch all look at
// them, and each is read once for all of them, at the first part that needs it. A DiskFiles lives
// only as long as the reply (or the single reading) it serves: nothing of it is kept across
// requests, since disks come and go between them.
#pragma once

#include <sys/types.h>

#include <span>

#include "sysinfo/file_reader.h"

namespace vesk::sysinfo {

class DiskFiles {
 public:
  // Whether /app/bin/post_create exists, looked up at the first call.
  bool post_create();

  // The first read of /proc/partitions (at most 4096 bytes; empty after a read error or for an
  // empty file), read at the first call; what the tray disks examine. False when the file cannot
  // be opened, errno then holding open's error.
  bool first_read(std::span<const char>& data);

  // /proc/partitions from its start, line by line, for md0's size; null, with open's errno, when
  // it cannot be opened. Read after the trays have looked at the first read.
  FileReader* lines();

 private:
  // /proc/partitions, opened at the first call; null, with open's errno, when that failed.
  FileReader* partitions();

  FileReader partitions_;
  int open_error_ = -1;           // -1 until the file was opened; then open's errno, 0 for success
  bool lines_taken_ = false;      // the lines have moved on from the file's start
  signed char post_create_ = -1;  // -1 until looked up
};

}  // namespace vesk::sysinfo
