// Names and value forms of the cells of every datagram kind, for people reading decoded
// datagrams. The same (group, item) means different things in different kinds: (3,2) is the
// credential status in a reply and the first account text in a setup command.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vesk::setup {

// How a cell's value is shown.
enum class ValueForm {
  kText,       // bytes as text, control characters escaped
  kNumber,     // one byte, decimal
  kCharacter,  // one byte that stands for a character ('2', 'J')
  kIpv4,       // 4 bytes, network order
  kMac,        // 6 raw bytes
  kBlocks,     // little-endian count of 1024-byte blocks (4 or 8 bytes)
  kDateTime,   // year u16 LE, month, day, hour, minute, second, spare
  kRaw,        // hexadecimal
};

struct CellMeaning {
  const char* name;  // "unknown" for a cell this datagram kind does not carry
  ValueForm form;
};

// The meaning of cell (group, item) in a datagram of this command and subcode.
CellMeaning describe_cell(std::uint8_t command, std::uint8_t subcode, std::uint8_t group,
                          std::uint8_t item);

// "discovery reply", "setup command", ... or "unknown".
const char* datagram_kind_name(std::uint8_t command, std::uint8_t subcode);

// The value in its form; a value whose length does not suit the form is shown in hexadecimal.
std::string format_value(ValueForm form, std::span<const std::uint8_t> value);

// Bytes as text with \r, \n, \t, \\ and \xNN escapes for everything not printable ASCII.
std::string escape_text(std::span<const std::uint8_t> bytes);

// Text with trailing white space (line ends, blanks) removed: serial numbers and revisions come
// with their line end.
std::string trim_right(std::string text);

}  // namespace vesk::setup
