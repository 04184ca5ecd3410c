// The fixed-buffer file reader; see file_reader.h.
#include "sysinfo/file_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/seam.h"

namespace vesk::sysinfo {

FileReader::FileReader(const char* path) {
  reopen(path);
}

FileReader::~FileReader() {
  if (fd_ >= 0) {
    platform::close_fd(fd_);
  }
}

// Resetting ended_ and failed_ lets a reader that hit the file's end or a read error read again
// from the new file's start; DiskFiles::first_read reopens for exactly that.
bool FileReader::reopen(const char* path) {
  if (fd_ >= 0) {
    platform::close_fd(fd_);
  }
  ended_ = false;
  failed_ = false;
  begin_ = 0;
  end_ = 0;
  fd_ = platform::open_fd(path, O_RDONLY);
  return fd_ >= 0;
}

std::span<const char> FileReader::fill() {
  // Reads only when every held byte is taken, so unget() right after get() can still step back
  // within the buffer.
  if (begin_ == end_ && !ended_ && fd_ >= 0) {
    begin_ = 0;
    end_ = 0;
    const ssize_t count = platform::read_fd(fd_, buffer_.data(), buffer_.size());
    if (count > 0) {
      end_ = static_cast<std::size_t>(count);
    } else {
      ended_ = true;
      // A zero-byte read is the end of the file; a negative count also marks failure, which
      // read_line checks.
      failed_ = count < 0;
    }
  }
  return {buffer_.data() + begin_, end_ - begin_};
}

int FileReader::get() {
  if (fill().empty()) {
    return EOF;
  }
  return static_cast<unsigned char>(buffer_[begin_++]);
}

common::Line FileReader::read_line(std::span<char> line) {
  using common::Line;
  if (line.size() < 2) {
    return Line::kEnd;
  }
  line[0] = '\0';
  // As fgets: up to size - 1 characters, the line end taken when it comes within them.
  const bool failed_before = failed_;
  std::size_t length = 0;
  while (length < line.size() - 1) {
    const std::span<const char> held = fill();
    if (held.empty()) {
      break;
    }
    // Example: a 200-byte line with 150 characters copied takes at most 49 more; with a newline 10
    // bytes into the held data, 11 bytes are taken.
    const std::size_t most = std::min(held.size(), line.size() - 1 - length);
    const void* newline = std::memchr(held.data(), '\n', most);
    const std::size_t taken =
        newline == nullptr
            ? most
            : static_cast<std::size_t>(static_cast<const char*>(newline) - held.data()) + 1;
    std::memcpy(line.data() + length, held.data(), taken);
    begin_ += taken;
    length += taken;
    if (newline != nullptr) {
      break;
    }
  }
  // Comparing with failed_before discards the line only when a read error happened during this
  // call.
  if (length == 0 || failed_ != failed_before) {
    // Nothing left, or a read error cut the line short: fgets returns no line then.
    line[0] = '\0';
    return Line::kEnd;
  }
  line[length] = '\0';
  return common::finish_line(*this, line);
}

std::size_t FileReader::read_word(std::span<char> word) {
  return common::read_word_from(*this, word);
}

}  // namespace vesk::sysinfo
