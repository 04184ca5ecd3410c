// The files of the disks, read once per reply; see disk_files.h.
#include "sysinfo/disk_files.h"

#include <errno.h>

#include "platform/seam.h"

namespace vesk::sysinfo {

bool DiskFiles::post_create() {
  if (post_create_ < 0) {
    post_create_ = platform::path_exists("/app/bin/post_create") ? 1 : 0;
  }
  return post_create_ == 1;
}

bool DiskFiles::opened() {
  if (open_state_ == 0) {
    open_state_ = partitions_.reopen("/proc/partitions") ? 1 : -1;
    open_error_ = errno;
  }
  if (open_state_ < 0) {
    errno = open_error_;
    return false;
  }
  return true;
}

bool DiskFiles::first_read(std::span<const char>& data) {
  if (!opened()) {
    return false;
  }
  if (!first_taken_) {
    if (lines_taken_) {
      // The lines went first and may have moved past the first read: the file is read anew.
      partitions_.reopen("/proc/partitions");
      lines_taken_ = false;
    }
    first_ = partitions_.fill();
    first_taken_ = true;
  }
  data = first_;
  return true;
}

FileReader* DiskFiles::lines() {
  if (!opened()) {
    return nullptr;
  }
  // Once the lines move on, the first read's bytes may be overwritten: a later first_read reads
  // the file anew.
  lines_taken_ = true;
  first_taken_ = false;
  return &partitions_;
}

}  // namespace vesk::sysinfo
