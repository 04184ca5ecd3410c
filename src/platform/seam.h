// The one seam between the daemon and the operating system.
//
// Every fixed appliance path is opened here, every shell command runs here, every wait and every
// end of the daemon goes through here. In the shipped daemon (seam_os.cpp) each function is the
// plain system call with the exact path or command text: nothing can redirect them. The unit
// tests link a recording double instead (tests/support/fake_platform.cpp) that maps paths into a
// temporary root, records command texts in order and answers them from a script, advances a
// virtual clock on sleep and turns "end the daemon" into an exception.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

namespace vesk::platform {

// Files at fixed appliance paths. The path is the appliance's own absolute path.
std::FILE* open_file(const char* path, const char* mode);   // fopen
int open_fd(const char* path, int flags, mode_t mode = 0);  // open(2); -1 and errno on failure
ssize_t read_fd(int fd, void* buffer, std::size_t length);  // read(2) of a file open_fd opened
bool path_exists(const char* path);                         // stat(2) succeeds
int remove_file(const char* path);                          // remove(3); 0 on success

// Files the daemon rewrites go to a temporary file beside the old one, which is written, synced
// and renamed over it (actions/file_replace.h). Each call is the system call of its comment; -1
// and errno on failure.
int make_temp_file(char* path_template);  // mkstemp(3): the trailing XXXXXX is filled in
ssize_t write_fd(int fd, const void* data, std::size_t length);     // write(2)
int sync_fd(int fd);                                                // fsync(2)
int close_fd(int fd);                                               // close(2)
int set_owner_mode(int fd, uid_t owner, gid_t group, mode_t mode);  // fchown(2), then fchmod(2)
int file_status(const char* path, struct stat* info);               // stat(2)
// readlink(2) with room for a terminating zero, which it adds: the target's length, or -1 (EINVAL
// when the path is no link).
int read_link(const char* path, char* buffer, std::size_t size);
int rename_file(const char* from, const char* to);  // rename(2)

// Shell commands. Standard output is flushed first, so traces and the command's own output
// reach a supervisor's pipe in the order they happened.
int run_command(const char* command);          // system(3); -1 when no shell could be started
std::FILE* open_command(const char* command);  // popen(3) for reading; null on failure
int close_command(std::FILE* pipe);            // pclose(3)

// Waits and time.
void sleep_seconds(unsigned seconds);  // sleep(3)
long monotonic_seconds();              // CLOCK_MONOTONIC, whole seconds

// Ends the daemon with the given exit status (exit(3), which flushes standard output).
[[noreturn]] void exit_daemon(int status);

}  // namespace vesk::platform
