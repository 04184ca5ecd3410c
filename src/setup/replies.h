// Received datagrams on the PC side: decoding (through the protocol layer's decoder) and the test
// of whether a datagram answers a request of ours. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/cells.h"
#include "protocol/codec.h"
#include "protocol/packet.h"
#include "setup/arguments.h"

namespace vesk::setup {

using protocol::Key;

// Decoded datagrams and their cells are the protocol's own records.
using protocol::Cell;
using protocol::cells_fill_payload;
using protocol::Completeness;
using protocol::find_cell;
using Datagram = protocol::Decoded;

// Decodes a datagram; the payload is unscrambled with `key`. Cells are decoded whenever the
// payload is whole, so that a capture with a bad checksum can still be read. Fewer than 20 bytes
// give a datagram of kShortHeader whose missing header bytes read as zero.
Datagram decode_datagram(std::span<const std::uint8_t> bytes, const Key& key);

// What a reply to one of our requests must show.
struct Expectation {
  std::uint8_t command = 0;
  std::uint8_t subcode = 0;
  Ipv4 requester{};  // this PC's address as the appliance saw it
  Key key{};         // the request's key (zero for discovery)
};

// The reply's cells when the datagram answers the request: its command and subcode, its header
// naming this PC's address, its checksum and its payload unscrambled with our key.
std::optional<std::vector<Cell>> match_reply(std::span<const std::uint8_t> bytes,
                                             const Expectation& expectation);

// The first value byte of a cell, or nothing when the cell is missing or empty.
std::optional<std::uint8_t> cell_byte(const std::vector<Cell>& cells, std::uint8_t group,
                                      std::uint8_t item);
inline std::optional<std::uint8_t> cell_byte(const std::vector<Cell>& cells,
                                             const protocol::CellId& id) {
  return cell_byte(cells, id.group, id.item);
}

// Lower-case hexadecimal text of bytes, and bytes from hexadecimal text (white space and ':'
// between pairs allowed); nothing for a malformed text.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace vesk::setup
