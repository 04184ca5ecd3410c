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

Line read_line(std::FILE* file, std::span<char> line) {
  if (line.size() < 2) {
    return Line::kEnd;
  }
  line[0] = '\0';
  if (std::fgets(line.data(), static_cast<int>(line.size()), file) == nullptr) {
    return Line::kEnd;
  }
  const std::size_t length = std::strlen(line.data());
  if (length < line.size() - 1 || line[length - 1] == '\n') {
    // The line end fitted, or the file ended first (or the line holds a NUL byte, which stops
    // the text early): nothing of the next line may be read here.
    return Line::kWhole;
  }
  int next = std::fgetc(file);
  if (next == EOF || next == '\n') {
    // The last line without a line end, or a line that filled the buffer exactly.
    return Line::kWhole;
  }
  while (next != EOF && next != '\n') {
    next = std::fgetc(file);
  }
  return Line::kCut;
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
  if (!word.empty()) {
    word[0] = '\0';
  }
  int c = std::fgetc(file);
  while (c != EOF && is_space(c)) {
    c = std::fgetc(file);
  }
  std::size_t length = 0;
  while (c != EOF && !is_space(c)) {
    // Characters beyond the buffer's capacity are read and dropped: the word is cut there.
    if (length + 1 < word.size()) {
      word[length] = static_cast<char>(c);
      word[length + 1] = '\0';
    }
    ++length;
    c = std::fgetc(file);
  }
  if (c != EOF) {
    std::ungetc(c, file);
  }
  return length;
}

}  // namespace vesk::common
