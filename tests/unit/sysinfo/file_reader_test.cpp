// The fixed-buffer file reader against stdio: the same lines and words as common::read_line and
// common::read_word on a FILE of the same content, also when the file comes in small pieces (as
// a /proc table hands out its text) or is longer than the reader's buffer; and a missing file, an
// empty one and a read error, each leaving no file open.
#include "sysinfo/file_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::sysinfo {
namespace {

using common::Line;
using test::fake;
using Lines = std::vector<std::pair<Line, std::string>>;

constexpr const char* kPath = "/proc/table";

Lines lines_of_stdio(std::size_t size) {
  std::FILE* file = std::fopen(fake().host_path(kPath).c_str(), "r");
  Lines lines;
  std::vector<char> buffer(size);
  for (Line line; (line = common::read_line(file, buffer)) != Line::kEnd;) {
    lines.emplace_back(line, std::string(buffer.data()));
  }
  std::fclose(file);
  return lines;
}

Lines lines_of_reader(std::size_t size) {
  FileReader reader(kPath);
  EXPECT_TRUE(reader.is_open());
  Lines lines;
  std::vector<char> buffer(size);
  for (Line line; (line = reader.read_line(buffer)) != Line::kEnd;) {
    lines.emplace_back(line, std::string(buffer.data()));
  }
  return lines;
}

// Words of at most size - 1 characters and their full lengths, a line read after every second
// word (the blank behind a word must still be there for it, as ungetc leaves it).
template <class ReadWord, class ReadLine>
std::vector<std::string> words_and_lines(std::size_t size, ReadWord read_word, ReadLine read_line) {
  std::vector<std::string> out;
  std::vector<char> buffer(size);
  for (int i = 0;; ++i) {
    const std::size_t length = read_word(buffer);
    if (length == 0) {
      break;
    }
    out.push_back(std::string(buffer.data()) + "/" + std::to_string(length));
    if (i % 2 == 1) {
      if (read_line(buffer) == Line::kEnd) {
        break;
      }
      out.push_back("line:" + std::string(buffer.data()));
    }
  }
  return out;
}

struct Content {
  const char* name;
  std::string text;
};

void PrintTo(const Content& row, std::ostream* out) {
  *out << row.name;
}

std::string long_table() {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "   8       " + std::to_string(i) + "   " + std::to_string(1000 + i * 37) + " sd" +
            std::to_string(i) + "\n";
  }
  return text;
}

const Content kContents[] = {
    {"empty", ""},
    {"whole_lines", "ab\ncd\n"},
    {"last_line_without_end", "ab\ncd"},
    {"filled_exactly", "abcdefg\nh\n"},
    {"over_long_lines", "abcdefghijkl\nmn\nopqrstuvwxyz0123"},
    {"nul_byte", std::string("a\0b\ncd\n", 7)},
    {"blank_lines_and_words", "\n\n  type \t nas \r\n\nx"},
    {"line_longer_than_the_buffer", std::string(5000, 'x') + "\nend\n"},
    {"table_longer_than_the_buffer", long_table()},
};

// Line buffers of 2, 8 and 200 bytes; reads of any size, of 1 and of 7 bytes.
class ReaderLikeStdio : public test::FakePlatformTable<Content> {};

TEST_P(ReaderLikeStdio, GivesTheSameLines) {
  fake().write_file(kPath, GetParam().text);
  for (std::size_t limit : {0, 1, 7}) {
    fake().limit_reads(limit);
    for (std::size_t size : {2, 8, 200}) {
      EXPECT_EQ(lines_of_reader(size), lines_of_stdio(size))
          << "line buffer " << size << ", reads of at most " << limit;
    }
  }
  EXPECT_EQ(fake().files_open(), 0U);
}

TEST_P(ReaderLikeStdio, GivesTheSameWords) {
  fake().write_file(kPath, GetParam().text);
  for (std::size_t limit : {0, 1, 7}) {
    fake().limit_reads(limit);
    for (std::size_t size : {2, 5, 200}) {
      std::FILE* file = std::fopen(fake().host_path(kPath).c_str(), "r");
      const auto expected = words_and_lines(
          size, [&](std::span<char> word) { return common::read_word(file, word); },
          [&](std::span<char> line) { return common::read_line(file, line); });
      std::fclose(file);
      FileReader reader(kPath);
      const auto got = words_and_lines(
          size, [&](std::span<char> word) { return reader.read_word(word); },
          [&](std::span<char> line) { return reader.read_line(line); });
      EXPECT_EQ(got, expected) << "word buffer " << size << ", reads of at most " << limit;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, ReaderLikeStdio, ::testing::ValuesIn(kContents),
                         test::RowName());

class FileReaderTest : public test::FakePlatformTest {};

TEST_F(FileReaderTest, MissingFileReadsNothing) {
  errno = 0;
  FileReader reader(kPath);
  EXPECT_FALSE(reader.is_open());
  EXPECT_EQ(errno, ENOENT);
  std::array<char, 8> line{'x'};
  EXPECT_EQ(reader.read_line(line), Line::kEnd);
  EXPECT_EQ(reader.read_word(line), 0U);
  EXPECT_EQ(line[0], '\0');
  EXPECT_TRUE(reader.fill().empty());
  EXPECT_EQ(reader.get(), EOF);
}

// The first fill is one read of at most 4096 bytes; the lines then begin at the file's start.
TEST_F(FileReaderTest, FirstFillIsTheFirstRead) {
  const std::string text = long_table();
  ASSERT_GT(text.size(), FileReader::kBufferSize);
  fake().write_file(kPath, text);
  FileReader reader(kPath);
  const auto first = reader.fill();
  EXPECT_EQ(std::string(first.data(), first.size()), text.substr(0, FileReader::kBufferSize));
  std::string all;
  std::array<char, 64> line{};
  while (reader.read_line(line) != Line::kEnd) {
    all += line.data();
  }
  EXPECT_EQ(all, text);
}

// A read error ends the file: the lines read whole before it come, the one it cuts short does
// not, and nothing after it is read, not even by a later call.
TEST_F(FileReaderTest, ReadErrorEndsTheFile) {
  fake().write_file(kPath, "first\nsecond\nthird\n");
  for (std::size_t limit : {0, 1, 4}) {
    fake().limit_reads(limit);
    fake().inject({test::SeamCall::kRead, EIO, kPath, 9});  // "first\nsec", then EIO
    {
      FileReader reader(kPath);
      std::array<char, 32> line{};
      EXPECT_EQ(reader.read_line(line), Line::kWhole);
      EXPECT_STREQ(line.data(), "first\n");
      EXPECT_EQ(reader.read_line(line), Line::kEnd) << "reads of at most " << limit;
      EXPECT_STREQ(line.data(), "");
      EXPECT_EQ(reader.read_line(line), Line::kEnd);
      EXPECT_EQ(reader.get(), EOF);
    }
    EXPECT_EQ(fake().files_open(), 0U);
    fake().reset_in_place();
    fake().write_file(kPath, "first\nsecond\nthird\n");
  }
}

// An error on the very first read reads as an empty file.
TEST_F(FileReaderTest, ReadErrorAtOnceIsAnEmptyFile) {
  fake().write_file(kPath, "text\n");
  fake().inject({test::SeamCall::kRead, EIO, kPath, 0});
  FileReader reader(kPath);
  EXPECT_TRUE(reader.is_open());
  EXPECT_TRUE(reader.fill().empty());
  std::array<char, 8> word{};
  EXPECT_EQ(reader.read_word(word), 0U);
}

}  // namespace
}  // namespace vesk::sysinfo
