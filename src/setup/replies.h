// Received datagrams on the PC side: decoding (through the protocol layer's parser, the project's
// one decoder) and the test of whether a datagram answers a request of ours. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/cells.h"
#include "protocol/packet.h"
#include "setup/arguments.h"

namespace vesk::setup {

using protocol::Key;

// One cell of a decoded datagram, its value whole (not cut to the daemon's 50 bytes).
struct Cell {
  std::uint8_t group = 0;
  std::uint8_t item = 0;
  std::vector<std::uint8_t> value;  // the value bytes present in the payload
  std::uint32_t declared = 0;       // its length field (capped at 1024); above value.size()
                                    // when the payload ends inside the value
};

enum class Completeness {
  kComplete,      // header, payload and both checksum bytes are there
  kShortHeader,   // fewer than 20 bytes
  kShortPayload,  // the header announces more payload than arrived
  kNoChecksum,    // the payload is whole but one or both checksum bytes are missing
  kTooLong,       // the header announces more payload than any datagram of this protocol holds
};

struct Datagram {
  std::uint8_t command = 0;
  std::uint8_t subcode = 0;
  Address address{};
  Key key{};
  std::uint32_t length = 0;  // as the header says
  std::size_t received = 0;  // bytes given
  Completeness completeness = Completeness::kComplete;
  protocol::Checksum checksum{};  // as received
  protocol::Checksum expected{};  // of the payload as received
  bool checksum_ok = false;
  bool checksum_absent = false;  // an empty payload needs no checksum, and a request has none
  std::vector<Cell> cells;       // unscrambled with the decoding key; also shown on a bad checksum
  std::size_t trailing = 0;      // bytes after the checksum
};

// Decodes a datagram; the payload is unscrambled with `key`. Cells are decoded whenever the
// payload is whole, so that a capture with a bad checksum can still be read.
Datagram decode_datagram(std::span<const std::uint8_t> bytes, const Key& key);

// True when the decoded cells fill the payload exactly, as the cells of a well-formed datagram
// do. The checksum is taken over the scrambled payload and cannot tell keys apart; a payload
// unscrambled with the wrong key yields cells whose lengths overrun it.
bool cells_fill_payload(const Datagram& datagram);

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

// The first cell with this group and item, or null.
const Cell* find_cell(const std::vector<Cell>& cells, std::uint8_t group, std::uint8_t item);
inline const Cell* find_cell(const std::vector<Cell>& cells, const protocol::CellId& id) {
  return find_cell(cells, id.group, id.item);
}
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
