// Decoding of received datagrams and matching of replies to requests.
#include "setup/replies.h"

#include <algorithm>

namespace vesk::setup {

namespace {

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
  if (auto decoded = protocol::decode(bytes, key)) {
    return *std::move(decoded);
  }
  return protocol::decode_header(bytes);  // fewer than 20 bytes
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
