// The framing of one cell: two id bytes, a 32-bit little-endian length, then the value. Both
// parsers read it here: the daemon's (cell_list_parse, which cuts values at its cap) and the PC
// tools' decode (which keeps what the datagram holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/bytes.h"
#include "protocol/cell_list.h"

namespace vesk::protocol {

// One cell's header at `at` (at most the payload's end: a header cut by that end reads its
// missing bytes as zero), its value's offset and the stored length, cut to `cap`.
struct CellHeader {
  std::uint8_t group;
  std::uint8_t item;
  std::uint32_t declared;  // the length on the wire: the next cell follows this many value bytes
  std::uint32_t stored;    // the length the node keeps: cut to the cap, never skipped
  std::size_t value_at;
};

[[gnu::always_inline]] inline CellHeader read_cell_header(std::span<const std::uint8_t> data,
                                                          std::size_t at, std::uint32_t cap) {
  CellHeader header{};
  if (kCellHeaderSize <= data.size() - at) {
    const std::uint8_t* bytes = data.data() + at;
    header.group = bytes[0];
    header.item = bytes[1];
    header.declared =
        static_cast<std::uint32_t>(bytes[2]) | static_cast<std::uint32_t>(bytes[3]) << 8 |
        static_cast<std::uint32_t>(bytes[4]) << 16 | static_cast<std::uint32_t>(bytes[5]) << 24;
  } else {
    // A header cut by the payload's end: its missing bytes read as zero.
    header.group = byte_at(data, at);
    header.item = byte_at(data, at + 1);
    header.declared = load_u32le(data, at + 2);
  }
  header.stored = header.declared > cap ? cap : header.declared;
  header.value_at = at + kCellHeaderSize;
  return header;
}

}  // namespace vesk::protocol
