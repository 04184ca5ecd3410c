// The firmware's manifest /app/manifest.txt: lines of a key and a value. "producer" may stand on
// any line (the last one wins); "type" counts only as the file's first word.
#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "platform/seam.h"
#include "sysinfo/file_reader.h"
#include "sysinfo/identity.h"

namespace vesk::sysinfo {

namespace {

constexpr const char* kManifest = "/app/manifest.txt";
constexpr std::size_t kManifestReadSize = 4096;
constexpr std::size_t kLineCapacity = 26;
constexpr std::size_t kProducerCapacity = 14;
constexpr std::size_t kTypeKeyCapacity = 13;
constexpr std::size_t kTypeValueCapacity = 99;

}  // namespace

unsigned get_producer(std::span<char> buffer) {
  int fd = platform::open_fd(kManifest, O_RDONLY);
  if (fd < 0) {
    std::perror(kManifest);
    return 0;
  }
  std::memset(buffer.data(), 0, buffer.size() < 4 ? buffer.size() : 4);
  // One read of at most 4096 bytes; lines behind that limit are not looked at.
  std::array<char, kManifestReadSize + 1> data{};
  ssize_t count = platform::read_fd(fd, data.data(), kManifestReadSize);
  platform::close_fd(fd);

  std::string_view rest(data.data(), count > 0 ? static_cast<std::size_t>(count) : 0);
  // Only lines followed by a line end count: a last line without one is ignored.
  for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // A line is looked at up to 26 characters (cut), and the value kept up to 14 (cut); the key
    // needs no limit of its own, since only the 8 characters of "producer" can match.
    line = line.substr(0, kLineCapacity);
    std::string_view key = common::next_word(line);
    std::string_view value = common::next_word(line);
    if (key == "producer" && !value.empty()) {
      common::put_text(buffer, value.substr(0, kProducerCapacity));
    }
  }
  std::printf("==================\n");
  std::printf("producer = %.*s\n", static_cast<int>(common::text_of(buffer).size()), buffer.data());
  std::printf("==================\n");
  return 0;
}

unsigned get_model_type(std::span<char> buffer) {
  FileReader file(kManifest);
  if (!file.is_open()) {
    return 1;
  }
  // The file's first two words, wherever the line breaks fall. A key longer than 13 characters
  // cannot be "type"; a value longer than 99 characters is cut there.
  std::array<char, kTypeKeyCapacity + 1> key{};
  std::array<char, kTypeValueCapacity + 1> value{};
  std::size_t key_length = file.read_word(key);
  file.read_word(value);
  if (key_length == 4 && std::string_view(key.data()) == "type") {
    common::put_text(buffer, value.data());
  }
  return 0;
}

}  // namespace vesk::sysinfo
