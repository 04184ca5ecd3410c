// Files and command pipes that close themselves: the seam's open_file and open_command held in a
// unique_ptr with their closing function, so that a reader may return on any path, or end the
// daemon, without a close call of its own on each of them.
#pragma once

#include <cstdio>
#include <memory>

#include "platform/seam.h"

namespace vesk::platform {

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct PipeClose {
  void operator()(std::FILE* pipe) const { close_command(pipe); }
};

// Null when the file or the command could not be opened.
using File = std::unique_ptr<std::FILE, FileClose>;
using Pipe = std::unique_ptr<std::FILE, PipeClose>;

inline File open_owned_file(const char* path, const char* mode) {
  return File(open_file(path, mode));
}

inline Pipe open_owned_command(const char* command) {
  return Pipe(open_command(command));
}

}  // namespace vesk::platform
