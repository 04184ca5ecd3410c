// The daemon's one line reader: whole lines, over-long lines cut with their rest dropped, and a
// line holding a NUL byte that must not swallow the line after it.
#include "common/text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace vesk::common {
namespace {

// Reads every line of `content` through a buffer of `size` bytes.
std::vector<std::pair<Line, std::string>> lines_of(const std::string& content, std::size_t size) {
  std::FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);
  std::vector<std::pair<Line, std::string>> lines;
  std::vector<char> buffer(size);
  for (Line line; (line = read_line(file, buffer)) != Line::kEnd;) {
    lines.emplace_back(line, std::string(buffer.data()));
  }
  std::fclose(file);
  return lines;
}

TEST(ReadLine, CutsLongLinesAndKeepsTheNextOnes) {
  using L = std::vector<std::pair<Line, std::string>>;
  const struct {
    const char* what;
    std::string content;
    std::size_t size;
    L expected;
  } cases[] = {
      {"whole lines", "ab\ncd\n", 8, L{{Line::kWhole, "ab\n"}, {Line::kWhole, "cd\n"}}},
      {"last line without end", "ab\ncd", 8, L{{Line::kWhole, "ab\n"}, {Line::kWhole, "cd"}}},
      {"filled exactly, then its end", "abc\nd\n", 4,
       L{{Line::kWhole, "abc"}, {Line::kWhole, "d\n"}}},
      {"over-long line cut", "abcdef\ngh\n", 4, L{{Line::kCut, "abc"}, {Line::kWhole, "gh\n"}}},
      {"NUL byte in a line", std::string("a\0b\ncd\n", 7), 8,
       L{{Line::kWhole, "a"}, {Line::kWhole, "cd\n"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.content, c.size), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vesk::common
