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

FileReader* DiskFiles::partitions() {
  if (open_error_ < 0) {
    open_error_ = partitions_.reopen("/proc/partitions") ? 0 : errno;
  }
  if (open_error_ != 0) {
    errno = open_error_;
    return nullptr;
  }
  return &partitions_;
}

bool DiskFiles::first_read(std::span<const char>& data) {
  FileReader* file = partitions();
  if (file == nullptr) {
    return false;
  }
  if (lines_taken_) {
    // The lines went first and may have moved past the first read: the file is read anew.
    file->reopen("/proc/partitions");
    lines_taken_ = false;
  }
  // Nothing of the first read is taken until the lines are: each call gives the same bytes.
  data = file->fill();
  return true;
}

FileReader* DiskFiles::lines() {
  lines_taken_ = true;
  return partitions();
}

}  // namespace vesk::sysinfo
