// The operating-system side of the seam: each function is the system call itself, with the
// caller's exact path or command text. Linked into the shipped daemon only.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/seam.h"

namespace vesk::platform {

std::FILE* open_file(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

int open_fd(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

bool path_exists(const char* path) {
  // Its contents are never read: any stat failure, whether a missing parent or a refused search
  // permission, reports the path as absent.
  struct stat st {};
  return ::stat(path, &st) == 0;
}

int remove_file(const char* path) {
  return std::remove(path);
}

int make_temp_file(char* path_template) {
  return ::mkstemp(path_template);
}

ssize_t write_fd(int fd, const void* data, std::size_t length) {
  return ::write(fd, data, length);
}

ssize_t read_fd(int fd, void* buffer, std::size_t length) {
  return ::read(fd, buffer, length);
}

int sync_fd(int fd) {
  return ::fsync(fd);
}

int close_fd(int fd) {
  return ::close(fd);
}

int set_owner_mode(int fd, uid_t owner, gid_t group, mode_t mode) {
  // The owner changes first; when fchown fails the mode is left as it was and fchown's errno
  // stands.
  if (::fchown(fd, owner, group) != 0) {
    return -1;
  }
  // fchmod's own result, 0 or -1 with its errno, is the call's result.
  return ::fchmod(fd, mode);
}

int file_status(const char* path, struct stat* info) {
  return ::stat(path, info);
}

int read_link(const char* path, char* buffer, std::size_t size) {
  // No room even for the terminator: readlink is not called, so errno is set here.
  if (size == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // One byte is held back, since readlink writes no terminating zero.
  const ssize_t length = ::readlink(path, buffer, size - 1);
  if (length < 0) {
    return -1;
  }
  // A target filling every offered byte may be longer than the buffer: with size 8, a 7-byte
  // result is refused and a 6-byte one kept.
  if (static_cast<std::size_t>(length) == size - 1) {
    errno = ENAMETOOLONG;  // the target may have been cut
    return -1;
  }
  buffer[length] = '\0';
  return static_cast<int>(length);
}

int rename_file(const char* from, const char* to) {
  return std::rename(from, to);
}

int run_command(const char* command) {
  std::fflush(stdout);
  return std::system(command);
}

std::FILE* open_command(const char* command) {
  std::fflush(stdout);
  return ::popen(command, "r");
}

int close_command(std::FILE* pipe) {
  return ::pclose(pipe);
}

void sleep_seconds(unsigned seconds) {
  ::sleep(seconds);
}

long monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Nanoseconds are dropped, so 4.999 seconds reads as 4.
  return static_cast<long>(now.tv_sec);
}

void exit_daemon(int status) {
  std::exit(status);
}

}  // namespace vesk::platform
