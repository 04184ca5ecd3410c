// Bounded text helpers of the daemon; see text.h.
#include "common/text.h"

#include <cstring>

namespace vesk::common {

std::string_view text_of(std::span<const char> buffer) {
  const void* end = std::memchr(buffer.data(), '\0', buffer.size());
  std::size_t length =
      end == nullptr ? buffer.size()
                     : static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data());
  return {buffer.data(), length};
}

void put_text(std::span<char> buffer, std::string_view text) {
  if (buffer.empty()) {
    return;
  }
  std::size_t length = text.size() < buffer.size() - 1 ? text.size() : buffer.size() - 1;
  // memmove: a caller may hand in a view of the buffer's own text.
  std::memmove(buffer.data(), text.data(), length);
  buffer[length] = '\0';
}

namespace {

// A stdio stream as a source of characters for the shared line and word readers.
struct FileSource {
  std::FILE* file;
  int last = EOF;
  int get() { return last = std::fgetc(file); }
  void unget() { std::ungetc(last, file); }
};

}  // namespace

Line read_line(std::FILE* file, std::span<char> line) {
  if (line.size() < 2) {
    return Line::kEnd;
  }
  line[0] = '\0';
  if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr) {
    return Line::kEnd;
  }
  FileSource source{file};
  return finish_line(source, line);
}

std::string_view next_word(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && is_space(static_cast<unsigned char>(rest[start]))) {
    ++start;
  }
  std::size_t end = start;
  while (end < rest.size() && rest[end] != '\0' &&
         !is_space(static_cast<unsigned char>(rest[end]))) {
    ++end;
  }
  std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

std::size_t read_word(std::FILE* file, std::span<char> word) {
  FileSource source{file};
  return read_word_from(source, word);
}

}  // namespace vesk::common
