// The line reader of the status files (/tmp/mds, /tmp/post_create, /tmp/upgrade/message), the
// outcome lines of the long actions, and request texts made fit for a trace line.
#include "actions/text.h"

#include "common/text.h"

namespace vesk::actions {

bool read_cut_line(std::FILE* file, std::span<char> line) {
  // One line reader for the whole daemon: the readers' own, which cuts an over-long line and
  // drops its rest so that it is never taken for a line of its own.
  return file != nullptr && common::read_line(file, line) != common::Line::kEnd;
}

void print_outcome(const char* text) {
  std::puts("=======================");
  std::puts(text);
  std::puts("=======================");
}

const char* printable_text(std::string_view text, std::span<char> out) {
  if (out.empty()) {
    return nullptr;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    std::array<char, 4> piece{};
    std::size_t length = 0;
    if (byte == '\\') {
      piece = {'\\', '\\'};
      length = 2;
    } else if (byte < 0x20 || byte >= 0x7F) {
      piece = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
      length = 4;
    } else {
      piece[0] = c;
      length = 1;
    }
    if (at + length > out.size() - 1) {
      break;
    }
    for (std::size_t i = 0; i < length; ++i) {
      out[at++] = piece[i];
    }
  }
  out[at] = '\0';
  return out.data();
}

}  // namespace vesk::actions
