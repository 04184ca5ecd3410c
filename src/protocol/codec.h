// The codec on values: a datagram from a header and cells (encode), and a datagram's header,
// verdicts and cells from its bytes (decode). Every datagram of the project is made by encode:
// the daemon's replies (into its fixed reply buffers), vesk-setup's requests and the tests'.
// Every datagram read whole is read by decode: vesk-setup's replies and captures, the
// simulator's listener, the daemon probe and the tests. The daemon's own receive path keeps
// packet_receive, whose checks and messages are the daemon's.
//
// Nothing here touches the operating system; decode allocates its cells, encode allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/cell_list.h"
#include "protocol/cells.h"
#include "protocol/packet.h"

namespace vesk::protocol {

// The header fields a sender chooses; the length follows from the cells.
struct Header {
  std::uint8_t command = 0;
  std::uint8_t subcode = 0;
  Address address{};
  Key key{};  // written into the header; the payload is scrambled with encode's own key argument
};

// One cell of a decoded datagram, owning its value: the bytes present in the payload, not cut to
// the daemon's 50.
struct Cell {
  std::uint8_t group = 0;
  std::uint8_t item = 0;
  std::vector<std::uint8_t> value;
  std::uint32_t declared = 0;  // its length field; above value.size() when the payload ends
                               // inside the value (capped at 1024, past every payload)

  bool is(const CellId& id) const { return id.is(group, item); }
};

// An owning cell list in wire order.
using Cells = std::vector<Cell>;

// The first cell with this tag, or null.
const Cell* find_cell(const Cells& cells, std::uint8_t group, std::uint8_t item);
inline const Cell* find_cell(const Cells& cells, const CellId& id) {
  return find_cell(cells, id.group, id.item);
}

enum class Completeness {
  kComplete,      // header, payload and both checksum bytes are there
  kShortHeader,   // fewer than 20 bytes
  kShortPayload,  // the header announces more payload than arrived
  kNoChecksum,    // the payload is whole but one or both checksum bytes are missing
  kTooLong,       // the header announces more payload than any datagram of this protocol holds
};

// A datagram as it arrived, damaged or not.
struct Decoded {
  std::uint8_t command = 0;
  std::uint8_t subcode = 0;
  Address address{};
  Key key{};
  std::uint32_t length = 0;  // as the header says
  std::size_t received = 0;  // bytes given
  Completeness completeness = Completeness::kComplete;
  Checksum checksum{};  // as received
  Checksum expected{};  // of the payload as received
  bool checksum_ok = false;
  bool checksum_absent = false;  // an empty payload needs no checksum, and a request has none
  Cells cells;                   // unscrambled with the decoding key; also read on a bad checksum
  std::size_t trailing = 0;      // bytes after the checksum

  // Complete, with a checksum that matches (or none needed).
  bool intact() const { return completeness == Completeness::kComplete && checksum_ok; }
};

// The header fields of a packet record.
inline Header header_of(const Packet& packet) {
  return {packet.command, packet.subcode, packet.address, packet.key};
}

// Serialises the cells, scrambles them with `key`, and writes header, payload and checksum at
// the start of `out`; the bytes of `out` behind the datagram are left as they were. The
// datagram's length, or 0, with `out` zeroed, when it does not fit in `out` (nothing past `out`
// is written either way).
std::size_t encode(const Header& header, CellList cells, std::span<const std::uint8_t, 8> key,
                   std::span<std::uint8_t> out);
std::size_t encode(const Header& header, std::span<const Cell> cells,
                   std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> out);

// Reads a datagram whose payload is scrambled with `key`. Nothing when it holds no header (fewer
// than 20 bytes); otherwise its header, its completeness and checksum verdicts, and its cells
// whenever the payload is whole, so that a capture with a bad checksum can still be read.
std::optional<Decoded> decode(std::span<const std::uint8_t> datagram,
                              std::span<const std::uint8_t, 8> key);

// The completeness verdict alone, for any bytes.
Completeness completeness_of(std::span<const std::uint8_t> datagram);

// The header fields (missing header bytes read as zero), the received size and the completeness
// verdict, for any bytes; nothing of the payload is read.
Decoded decode_header(std::span<const std::uint8_t> datagram);

// True when the cells fill the payload exactly, as the cells of a well-formed datagram do. The
// checksum is taken over the scrambled payload and cannot tell keys apart; a payload unscrambled
// with the wrong key yields cells whose lengths overrun it.
bool cells_fill_payload(const Decoded& datagram);

}  // namespace vesk::protocol
