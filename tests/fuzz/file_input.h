// The framing of the appliance-file fuzz targets, and the checks they share.
//
// An input is one selector byte followed by parts separated by "~~~~\n":
//
//   <selector> part0 ~~~~\n part1 ~~~~\n part2 ...
//
// The selector's low nibble picks what a target exercises, its high nibble holds flags (a marker
// file present or not). Each part is the whole content of one appliance file or command output,
// in an order each target fixes; a part that the input does not reach leaves its file absent. So
// "abc\n" is written as "abc\n~~~~\n" and a file without a final line end as "abc~~~~\n".
//
// Every input runs against the recording seam with one temporary root per process, emptied
// before each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::fuzz {

inline constexpr std::string_view kSeparator = "~~~~\n";

struct FileInput {
  std::uint8_t selector = 0;
  std::vector<std::string_view> parts;  // views into the input

  unsigned choice() const { return selector & 0x0fU; }
  bool flag(unsigned bit) const { return ((selector >> 4) & (1U << bit)) != 0; }
  bool has(std::size_t index) const { return index < parts.size(); }
  // The part, or empty when the input does not reach it.
  std::string_view part(std::size_t index) const {
    return has(index) ? parts[index] : std::string_view();
  }
};

// Splits the input; an empty input has selector 0 and no parts.
FileInput split_input(const std::uint8_t* data, std::size_t size);

// Empties the fake platform's root (created on first use, removed at exit) and forgets commands,
// scripts and the clock. Call first for each input.
void begin_input();

// Writes part `index` to the appliance path when the input reaches it; else the file stays absent.
void write_part(const FileInput& input, std::size_t index, const char* path);
// Writes the file when `present` (empty), else leaves it absent.
void write_marker(bool present, const char* path);

// Aborts (a crash for libFuzzer and for the replay) when the condition does not hold.
void check(bool condition);

// Descriptor leak watch: the lowest free descriptor before a call must be free again after it (a
// leaked descriptor takes the lowest free number first).
class FdWatch {
 public:
  FdWatch();
  void check_no_leak() const;

 private:
  int lowest_free_;
};

// A caller's text buffer inside a larger guarded array: the reader gets a span of `capacity`
// bytes; the bytes behind it hold a pattern that must survive the call.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t capacity);
  std::span<char> span() { return {bytes_.data(), capacity_}; }
  // The guard behind the span is intact and the span holds a NUL (when it has room for one).
  void check_intact() const;
  // The text up to its NUL.
  std::string text() const;

 private:
  static constexpr std::size_t kGuard = 32;
  static constexpr char kPattern = 0x5a;
  std::size_t capacity_;
  std::vector<char> bytes_;
};

}  // namespace vesk::fuzz
