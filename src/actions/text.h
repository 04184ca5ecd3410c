// Small text tools shared by the actions: a fixed-capacity text for the shell scripts and command
// lines that have a fixed buffer, and a line reader for the status files the actions poll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>

namespace vesk::actions {

// A NUL-terminated text in a fixed array of N bytes (at most N - 1 characters). append() never
// writes past the array: a piece that does not fit is refused whole and the text stays as it was.
template <std::size_t N>
struct FixedText {
  std::array<char, N> bytes{};
  std::size_t length = 0;

  bool append(std::string_view piece) {
    if (piece.size() > N - 1 - length) {
      return false;
    }
    for (char c : piece) {
      bytes[length++] = c;
    }
    bytes[length] = '\0';
    return true;
  }
  const char* c_str() const { return bytes.data(); }
  std::string_view view() const { return {bytes.data(), length}; }
};

// Reads one line of `file` into `line` (NUL-terminated, the line end kept when it fits), as fgets
// does. A line longer than the buffer is cut: its first line.size() - 1 characters are returned
// and the rest of it, up to and including its line end, is read and dropped, so the next call
// starts at the next line of the file. False at end of file (nothing read) or with no file.
bool read_cut_line(std::FILE* file, std::span<char> line);

// A request text made fit for a trace line: every byte outside printable ASCII (control bytes,
// DEL, bytes from 0x80 up) is written as \xHH and a backslash as \\, so a request can never put a
// terminal control sequence or a line of its own into the traces. Writes into `out` (cut at a
// whole character when it does not fit, always NUL-terminated) and returns out.data(). A
// 50-byte request text needs at most 201 bytes.
const char* printable_text(std::string_view text, std::span<char> out);

// Room for any request cell's text (50 bytes) made printable.
using PrintableText = std::array<char, 4 * 50 + 1>;

// Prints the outcome of a long action between two rules of '=' signs, one line each.
void print_outcome(const char* text);

// True when `text` contains `pattern`.
inline bool contains(const char* text, const char* pattern) {
  return std::string_view(text).find(pattern) != std::string_view::npos;
}

}  // namespace vesk::actions
