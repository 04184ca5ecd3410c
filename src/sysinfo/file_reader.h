// A small file at a fixed appliance path (a /proc table, a firmware or settings file), read
// through the seam's open_fd, read_fd and close_fd into a fixed buffer that is refilled as it is
// used up. Its lines and words come out exactly as stdio's fgets and fgetc gave them
// (common::read_line and common::read_word on a FILE), without what fopen costs on every request:
// stdio's fstat of the file and its heap buffer. The file is closed when the reader goes.
//
// The end of the file and a read error both end the reading for good: a later call reads nothing
// more. A line that a read error cuts short is not returned, as fgets returns none then.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include "common/text.h"

namespace vesk::sysinfo {

class FileReader {
 public:
  // One read(2) asks for at most this many bytes: the size stdio read these files in.
  static constexpr std::size_t kBufferSize = 4096;

  // Opens the file for reading (open_fd, O_RDONLY); is_open() tells whether that succeeded, and
  // errno then holds open's error.
  explicit FileReader(const char* path);
  // A reader of no file yet: it reads nothing until reopen().
  FileReader() = default;
  ~FileReader();
  // Closes the file it reads, if any, and opens this one from its start; false, with open's
  // errno, when that fails.
  bool reopen(const char* path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // The bytes read and not yet taken, after one read(2) when none are left (and the file has
  // not ended): empty at the end of the file or after a read error. The first call on a fresh
  // reader is the file's first read of up to kBufferSize bytes.
  std::span<const char> fill();

  // The next byte as an unsigned char, or EOF.
  int get();
  // Puts back the byte that get() gave last (not after EOF).
  void unget() { --begin_; }

  // As common::read_line on a FILE opened at this file's position.
  common::Line read_line(std::span<char> line);

  // As common::read_word on a FILE opened at this file's position.
  std::size_t read_word(std::span<char> word);

 private:
  int fd_ = -1;
  bool ended_ = false;
  bool failed_ = false;  // a read error ended the file
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::array<char, kBufferSize> buffer_;
};

}  // namespace vesk::sysinfo
