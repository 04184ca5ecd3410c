// Bounded text helpers shared by the layers of the daemon (the readers of the appliance's state and
// the actions): copying into a caller's span, reading one line of a file into a fixed buffer, and
// splitting words. None of them reads or
// writes past the buffers it is given, and every text they write stays NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace vesk::common {

// The text held in a buffer: up to its first NUL, or the whole span when it has none.
std::string_view text_of(std::span<const char> buffer);

// Replaces the buffer's content with `text` and its NUL, cut to the buffer's capacity (size - 1
// characters). An empty span is left alone.
void put_text(std::span<char> buffer, std::string_view text);

// Outcome of read_line.
enum class Line {
  kEnd,    // end of file, nothing read
  kWhole,  // the whole line is in the buffer (its line end too, when there was room)
  kCut,    // the line was longer than the buffer: its first size - 1 characters are in the buffer
           // and the rest of it, up to and including the line end, has been read and dropped
};

// Reads one line of `file` into `line` (at most line.size() - 1 characters and a NUL). The rest of
// an over-long line is consumed, so it is never taken for a line of its own.
Line read_line(std::FILE* file, std::span<char> line);

// The white space that separates words: blanks, tabs, CR, LF, VT and FF.
inline bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Splits the next white-space-delimited word off `rest` (blanks, tabs, CR, LF, VT, FF); empty
// when there is none.
std::string_view next_word(std::string_view& rest);

// Reads the next white-space-delimited word of `file` whole; keeps at most word.size() - 1
// characters of it (cut) and returns the word's full length (0 at end of file).
std::size_t read_word(std::FILE* file, std::span<char> word);

// The two readers above over any source of characters: `source.get()` gives the next one as an
// unsigned char, or EOF; `source.unget()` puts back the one it gave last. A FILE is one such
// source (with fgets filling the line); the daemon's fixed-buffer file reader is another.

// After `line` was filled as fgets fills it (its text may end early at a NUL byte of the file):
// whole when its line end came within it, else the rest of the line is read and dropped.
template <typename Source>
Line finish_line(Source& source, std::span<const char> line) {
  const std::size_t length = std::char_traits<char>::length(line.data());
  if (length < line.size() - 1 || line[length - 1] == '\n') {
    // The line end fitted, or the file ended first (or the line holds a NUL byte, which stops
    // the text early): nothing of the next line may be read here.
    return Line::kWhole;
  }
  int next = source.get();
  if (next == EOF || next == '\n') {
    // The last line without a line end, or a line that filled the buffer exactly.
    return Line::kWhole;
  }
  while (next != EOF && next != '\n') {
    next = source.get();
  }
  return Line::kCut;
}

template <typename Source>
std::size_t read_word_from(Source& source, std::span<char> word) {
  if (!word.empty()) {
    word[0] = '\0';
  }
  int c = source.get();
  while (c != EOF && is_space(c)) {
    c = source.get();
  }
  std::size_t length = 0;
  while (c != EOF && !is_space(c)) {
    // Characters beyond the buffer's capacity are read and dropped: the word is cut there.
    if (length + 1 < word.size()) {
      word[length] = static_cast<char>(c);
      word[length + 1] = '\0';
    }
    ++length;
    c = source.get();
  }
  if (c != EOF) {
    source.unget();  // the blank after the word stays unread
  }
  return length;
}

}  // namespace vesk::common
