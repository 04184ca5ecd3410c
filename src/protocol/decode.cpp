// The codec on values: decode, and the look-up in decoded cells. Only the PC tools and the tests
// read whole datagrams; the appliance daemon validates requests with packet_receive.
#include <algorithm>

#include "protocol/bytes.h"
#include "protocol/codec.h"

namespace vesk::protocol {

namespace {

// The longest payload a datagram of this protocol carries: a request's 1004 bytes.
constexpr std::size_t kPayloadMax = kDatagramMax - kHeaderSize;

// The parser fills a value that runs past the payload with zeros; only the bytes that are there
// are kept, so that a damaged capture does not show made-up bytes. Offsets follow from the
// stored lengths: a length is cut only at 1024, past every payload, so such a cell is the last.
Cells to_cells(CellList list, std::size_t payload_length) {
  Cells cells;
  std::size_t offset = 0;
  std::size_t remaining = cell_list_size(list);
  for (const PacketCell* node = list; node != nullptr && remaining > 0;
       node = node->next, --remaining) {
    const std::size_t start = offset + kCellHeaderSize;
    const std::size_t room = start < payload_length ? payload_length - start : 0;
    const std::size_t present = node->length < room ? node->length : room;
    cells.push_back({node->group, node->item,
                     std::vector<std::uint8_t>(node->value, node->value + present), node->length});
    offset = start + node->length;
  }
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
  const std::uint8_t* expected = packet_checksum(payload);
  d.expected = {expected[0], expected[1]};
  d.checksum_ok =
      d.completeness == Completeness::kComplete && (d.checksum_absent || d.expected == d.checksum);
  if (payload.empty()) {
    return d;
  }
  // The parser refuses a payload whose checksum differs; handing it the checksum it expects lets
  // a capture with a bad one be read all the same (the verdict above keeps the truth).
  CellList list =
      cell_list_parse(payload, key, d.expected, static_cast<std::uint32_t>(kDatagramMax));
  d.cells = to_cells(list, d.length);
  cell_list_free(list);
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
