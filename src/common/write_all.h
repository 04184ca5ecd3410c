// Writing a whole buffer to a descriptor: the loop that the daemon's file replacement (through the
// seam's write) and the simulator's process 1 (write(2) itself) share.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace vesk::common {

// Writes all of `bytes` to `fd` with `write_some` (a function like write(2)), again after EINTR.
// False with errno set at the first failure; a write that makes no progress fails with ENOSPC.
template <typename Write>
bool write_all(Write write_some, int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write_some(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vesk::common
