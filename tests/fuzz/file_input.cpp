// The framing of the appliance-file fuzz targets and their shared checks; see file_input.h.
#include "file_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/fake_platform.h"

namespace vesk::fuzz {

namespace {

void remove_root() {
  vesk::test::fake().clear();
}

}  // namespace

FileInput split_input(const std::uint8_t* data, std::size_t size) {
  FileInput input;
  if (size == 0) {
    return input;
  }
  input.selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A part ends at the next separator; what follows the last separator is the last part. An input
  // of the selector alone has no parts.
  while (!rest.empty()) {
    const std::size_t end = rest.find(kSeparator);
    if (end == std::string_view::npos) {
      input.parts.push_back(rest);
      break;
    }
    input.parts.push_back(rest.substr(0, end));
    rest.remove_prefix(end + kSeparator.size());
  }
  return input;
}

void begin_input() {
  static bool registered = false;
  if (!registered) {
    // One root per process, removed when the process ends normally (a crash leaves it behind;
    // the ctest runs point TMPDIR at the build tree). The fake platform is made first, so that
    // it is destroyed after the root is removed.
    vesk::test::fake();
    std::atexit(remove_root);
    registered = true;
  }
  vesk::test::fake().reset_in_place();
}

void write_part(const FileInput& input, std::size_t index, const char* path) {
  if (input.has(index)) {
    vesk::test::fake().write_file(path, std::string(input.parts[index]));
  }
}

void write_marker(bool present, const char* path) {
  if (present) {
    vesk::test::fake().write_file(path, "");
  }
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

FdWatch::FdWatch() {
  lowest_free_ = ::open("/dev/null", O_RDONLY);
  check(lowest_free_ >= 0);
  ::close(lowest_free_);
}

void FdWatch::check_no_leak() const {
  const int fd = ::open("/dev/null", O_RDONLY);
  check(fd >= 0);
  ::close(fd);
  check(fd == lowest_free_);
}

GuardedBuffer::GuardedBuffer(std::size_t capacity)
    : capacity_(capacity), bytes_(capacity + kGuard, kPattern) {
  std::fill_n(bytes_.begin(), capacity_, '\0');
}

void GuardedBuffer::check_intact() const {
  check(std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(capacity_), bytes_.end(),
                    [](char c) { return c == kPattern; }));
  if (capacity_ > 0) {
    check(std::memchr(bytes_.data(), '\0', capacity_) != nullptr);
  }
}

std::string GuardedBuffer::text() const {
  return std::string(bytes_.data(), strnlen(bytes_.data(), capacity_));
}

}  // namespace vesk::fuzz
