// Decoding of received datagrams and matching of replies to requests.
#include "setup/replies.h"

#include <algorithm>

#include "protocol/bytes.h"
#include "protocol/cell_list.h"

namespace vesk::setup {

namespace {

// The longest payload a datagram of this protocol carries: a request's 1004 bytes.
constexpr std::size_t kPayloadMax = protocol::kDatagramMax - protocol::kHeaderSize;

// The parser fills a value that runs past the payload with zeros; only the bytes that are there
// are kept here, so that a damaged capture does not show made-up bytes. Offsets follow from the
// stored lengths: a length is cut only at 1024, past every payload, so such a cell is the last.
std::vector<Cell> to_cells(protocol::CellList list, std::size_t payload_length) {
  std::vector<Cell> cells;
  std::size_t offset = 0;
  std::size_t remaining = protocol::cell_list_size(list);
  for (const protocol::PacketCell* node = list; node != nullptr && remaining > 0;
       node = node->next, --remaining) {
    const std::size_t start = offset + protocol::kCellHeaderSize;
    const std::size_t room = start < payload_length ? payload_length - start : 0;
    const std::size_t present = node->length < room ? node->length : room;
    cells.push_back({node->group, node->item,
                     std::vector<std::uint8_t>(node->value, node->value + present), node->length});
    offset = start + node->length;
  }
  return cells;
}

// The cells a keyed reply of each kind can carry. A reply that another request's key scrambled
// (a second vesk-setup on this PC asking the same appliance) unscrambles here into rotated tags,
// lengths and values, and a short one can still fill its payload exactly; requiring the kind's
// own cells, with status cells of one byte holding 0 to 2, refuses it unless the two keys leave
// its bytes the same (then nothing tells the two replies apart: the reply names no request).
bool cells_fit_kind(std::uint8_t command, std::uint8_t subcode, const std::vector<Cell>& cells) {
  const protocol::DatagramKind* kind = protocol::find_datagram_kind(command, subcode);
  if (command == protocol::command::kDiscovery || kind == nullptr) {
    return true;  // discovery and announcements carry no key to tell requesters apart
  }
  return std::all_of(cells.begin(), cells.end(), [&](const Cell& cell) {
    const protocol::CellId* id = protocol::find_cell_id(kind, cell.group, cell.item);
    if (id == nullptr) {
      return false;
    }
    return id->form != protocol::CellForm::kStatus ||
           (cell.value.size() == 1 && cell.declared == 1 && cell.value[0] <= 2);
  });
}

}  // namespace

Datagram decode_datagram(std::span<const std::uint8_t> bytes, const Key& key) {
  Datagram d;
  protocol::Packet header;
  protocol::packet_parse_header(bytes, header);
  d.command = header.command;
  d.subcode = header.subcode;
  d.address = header.address;
  d.key = header.key;
  d.length = header.length;
  d.received = bytes.size();
  if (bytes.size() < protocol::kHeaderSize) {
    d.completeness = Completeness::kShortHeader;
    return d;
  }
  if (d.length > kPayloadMax) {
    d.completeness = Completeness::kTooLong;  // nothing read: the payload would not fit any buffer
    return d;
  }
  const std::size_t payload_end = protocol::kHeaderSize + d.length;
  if (bytes.size() < payload_end) {
    d.completeness = Completeness::kShortPayload;
    return d;
  }
  d.checksum = {protocol::byte_at(bytes, payload_end), protocol::byte_at(bytes, payload_end + 1)};
  if (d.length == 0 && bytes.size() == payload_end) {
    // Header only, as a discovery request is: nothing to check.
    d.checksum_absent = true;
  } else if (bytes.size() < payload_end + protocol::kChecksumSize) {
    d.completeness = Completeness::kNoChecksum;
  } else {
    d.trailing = bytes.size() - payload_end - protocol::kChecksumSize;
  }

  std::vector<std::uint8_t> payload(bytes.begin() + protocol::kHeaderSize,
                                    bytes.begin() + static_cast<std::ptrdiff_t>(payload_end));
  const std::uint8_t* expected = protocol::packet_checksum(payload);
  d.expected = {expected[0], expected[1]};
  d.checksum_ok =
      d.completeness == Completeness::kComplete && (d.checksum_absent || d.expected == d.checksum);
  if (payload.empty()) {
    return d;
  }
  // The parser refuses a payload whose checksum differs; handing it the checksum it expects lets
  // a capture with a bad one be read all the same (the verdict above keeps the truth).
  protocol::CellList list = protocol::cell_list_parse(
      payload, key, d.expected, static_cast<std::uint32_t>(protocol::kDatagramMax));
  d.cells = to_cells(list, d.length);
  protocol::cell_list_free(list);
  return d;
}

std::optional<std::vector<Cell>> match_reply(std::span<const std::uint8_t> bytes,
                                             const Expectation& expectation) {
  const Datagram d = decode_datagram(bytes, expectation.key);
  if (d.completeness != Completeness::kComplete || !d.checksum_ok ||
      d.command != expectation.command || d.subcode != expectation.subcode) {
    return std::nullopt;
  }
  const Address requester = {expectation.requester[0],
                             expectation.requester[1],
                             expectation.requester[2],
                             expectation.requester[3],
                             0,
                             0};
  if (d.address != requester) {
    return std::nullopt;  // a reply to another PC
  }
  if (!cells_fill_payload(d) || !cells_fit_kind(d.command, d.subcode, d.cells)) {
    return std::nullopt;  // scrambled with another key: someone else's reply to the same address
  }
  return d.cells;
}

bool cells_fill_payload(const Datagram& datagram) {
  std::size_t offset = 0;
  for (const Cell& cell : datagram.cells) {
    offset += protocol::kCellHeaderSize + cell.declared;
  }
  return offset == datagram.length;
}

const Cell* find_cell(const std::vector<Cell>& cells, std::uint8_t group, std::uint8_t item) {
  const auto it = std::find_if(cells.begin(), cells.end(), [&](const Cell& cell) {
    return cell.group == group && cell.item == item;
  });
  return it == cells.end() ? nullptr : &*it;
}

std::optional<std::uint8_t> cell_byte(const std::vector<Cell>& cells, std::uint8_t group,
                                      std::uint8_t item) {
  const Cell* cell = find_cell(cells, group, item);
  if (cell == nullptr || cell->value.empty()) {
    return std::nullopt;
  }
  return cell->value[0];
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int value = -1;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else if ((c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':') && high < 0) {
      continue;  // separators only between byte pairs
    } else {
      return std::nullopt;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
      high = -1;
    }
  }
  if (high >= 0) {
    return std::nullopt;  // an odd number of digits
  }
  return bytes;
}

}  // namespace vesk::setup
