// The codec on values: decode, and the look-up in decoded cells. Only the PC tools and the tests
// read whole datagrams; the appliance daemon validates requests with packet_receive.
#include <algorithm>

#include "protocol/bytes.h"
#include "protocol/cell_header.h"
#include "protocol/codec.h"

namespace vesk::protocol {

namespace {

// The longest payload a datagram of this protocol carries: a request's 1004 bytes.
constexpr std::size_t kPayloadMax = kDatagramMax - kHeaderSize;

// The cells of an unscrambled payload, split as the daemon splits a request: the first cell is
// always read, bytes past the payload read as zero, and the next cell starts behind the full
// declared length. Each cell keeps only the value bytes that are there, so that a damaged capture
// does not show made-up bytes, and its length field capped at 1024 (past every payload, so such a
// cell is the last). Everything is the caller's: the PC tools decode on several threads at once,
// so nothing here touches the daemon's shared buffers or its parse arena.
Cells split_cells(std::span<const std::uint8_t> payload) {
  Cells cells;
  std::uint64_t offset = 0;  // 64 bits: a declared length near 2^32 cannot wrap it around
  do {
    const CellHeader header =
        read_cell_header(payload, static_cast<std::size_t>(offset), kDatagramMax);
    const std::size_t present =
        header.value_at < payload.size()
            ? std::min<std::size_t>(header.stored, payload.size() - header.value_at)
            : 0;
    Cell cell{header.group, header.item, {}, header.stored};
    if (present > 0) {
      cell.value.assign(payload.data() + header.value_at,
                        payload.data() + header.value_at + present);
    }
    cells.push_back(std::move(cell));
    offset += std::uint64_t{kCellHeaderSize} + header.declared;
  } while (offset < payload.size());
  return cells;
}

}  // namespace

const Cell* find_cell(const Cells& cells, std::uint8_t group, std::uint8_t item) {
  const auto it = std::find_if(cells.begin(), cells.end(), [&](const Cell& cell) {
    return cell.group == group && cell.item == item;
  });
  return it == cells.end() ? nullptr : &*it;
}

Completeness completeness_of(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) {
    return Completeness::kShortHeader;
  }
  const std::uint32_t length = load_u32le(datagram, 16);
  if (length > kPayloadMax) {
    return Completeness::kTooLong;
  }
  const std::size_t payload_end = kHeaderSize + length;
  if (datagram.size() < payload_end) {
    return Completeness::kShortPayload;
  }
  if (datagram.size() < payload_end + kChecksumSize &&
      !(length == 0 && datagram.size() == payload_end)) {
    return Completeness::kNoChecksum;
  }
  return Completeness::kComplete;
}

Decoded decode_header(std::span<const std::uint8_t> datagram) {
  Decoded d;
  Packet header;
  packet_parse_header(datagram, header);
  d.command = header.command;
  d.subcode = header.subcode;
  d.address = header.address;
  d.key = header.key;
  d.length = header.length;
  d.received = datagram.size();
  d.completeness = completeness_of(datagram);
  return d;
}

std::optional<Decoded> decode(std::span<const std::uint8_t> datagram,
                              std::span<const std::uint8_t, 8> key) {
  if (datagram.size() < kHeaderSize) {
    return std::nullopt;
  }
  Decoded d = decode_header(datagram);
  if (d.completeness == Completeness::kTooLong || d.completeness == Completeness::kShortPayload) {
    return d;  // nothing read: the payload is not there, or would not fit any buffer
  }
  const std::size_t payload_end = kHeaderSize + d.length;
  d.checksum = {byte_at(datagram, payload_end), byte_at(datagram, payload_end + 1)};
  if (d.length == 0 && datagram.size() == payload_end) {
    d.checksum_absent = true;  // header only, as a discovery request is: nothing to check
  } else if (d.completeness == Completeness::kComplete) {
    d.trailing = datagram.size() - payload_end - kChecksumSize;
  }

  std::vector<std::uint8_t> payload(datagram.begin() + kHeaderSize,
                                    datagram.begin() + static_cast<std::ptrdiff_t>(payload_end));
  d.expected = checksum_of(payload);
  d.checksum_ok =
      d.completeness == Completeness::kComplete && (d.checksum_absent || d.expected == d.checksum);
  if (payload.empty()) {
    return d;
  }
  // Cells are read whatever the checksum says, so that a capture with a bad one can still be
  // read (the verdict above keeps the truth).
  packet_unscramble(key, payload);
  d.cells = split_cells(payload);
  return d;
}

bool cells_fill_payload(const Decoded& datagram) {
  std::size_t offset = 0;
  for (const Cell& cell : datagram.cells) {
    offset += kCellHeaderSize + cell.declared;
  }
  return offset == datagram.length;
}

}  // namespace vesk::protocol
