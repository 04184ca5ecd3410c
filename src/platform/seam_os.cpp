// The operating-system side of the seam: each function is the system call itself, with the
// caller's exact path or command text. Linked into the shipped daemon only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/seam.h"

namespace vesk::platform {

std::FILE* open_file(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

int open_fd(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

bool path_exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

int remove_file(const char* path) {
  return std::remove(path);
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

void exit_daemon(int status) {
  std::exit(status);
}

}  // namespace vesk::platform
