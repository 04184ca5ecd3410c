// Fuzz target for the datagram codec: validation of a received datagram and parsing of a payload
// into cells, then a serialise-and-parse-again round trip of every parsed list.
//
// Built twice: with libFuzzer (clang, VESK_FUZZ) to search for inputs, and with the default
// compiler as part of the replay program that ctest runs over the corpus.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/cell_list.h"
#include "protocol/packet.h"

namespace {

using vesk::protocol::CellList;
using vesk::protocol::PacketCell;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A parsed list serialised and parsed again gives the same nodes: the codec reads what it writes.
void check_round_trip(CellList list) {
  std::array<std::uint8_t, vesk::protocol::kDatagramMax> out{};
  const long written = vesk::protocol::cell_list_serialize(list, out);
  if (written <= 0) {
    return;  // too long for one datagram: packet_build refuses such a list
  }
  std::span<std::uint8_t> payload(out.data(), static_cast<std::size_t>(written));
  const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
  const vesk::protocol::Checksum checksum = {sum[0], sum[1]};
  CellList again = vesk::protocol::cell_list_parse(payload, vesk::protocol::Key{}, checksum,
                                                   vesk::protocol::kCellValueMax);
  const PacketCell* a = list;
  const PacketCell* b = again;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    check(a->group == b->group && a->item == b->item && a->length == b->length);
    check(std::equal(a->value, a->value + a->length, b->value));
    check(b->value[b->length] == 0);
  }
  check(a == nullptr && b == nullptr);
  vesk::protocol::cell_list_free(again);
}

void exercise_list(CellList list) {
  for (const PacketCell* cell = list; cell != nullptr; cell = cell->next) {
    check(cell->length <= vesk::protocol::kWireValueMax);
    check(cell->value[cell->length] == 0);
    check(vesk::protocol::cell_find(list, cell->group, cell->item) != nullptr);
  }
  check_round_trip(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);

  // As the daemon sees it, once with a MAC address equal to the datagram's own address field (so
  // that a keyed request reaches the checksum and the parser) and once with none readable.
  vesk::protocol::Address own{};
  for (std::size_t i = 0; i < own.size() && 2 + i < size; ++i) {
    own[i] = data[2 + i];
  }
  for (const vesk::protocol::Address* mac :
       {&own, static_cast<vesk::protocol::Address*>(nullptr)}) {
    vesk::protocol::Packet* packet = vesk::protocol::packet_receive(datagram, mac);
    if (packet != nullptr) {
      check(packet->length <= size);
      exercise_list(packet->cells);
      vesk::protocol::cell_list_free(packet->cells);
      packet->cells = nullptr;
    }
  }

  // The parser directly, with a checksum that matches, so every input reaches the cell split:
  // the first 8 bytes are the key, the rest the payload.
  if (size > 8) {
    vesk::protocol::Key key{};
    std::copy_n(data, 8, key.begin());
    std::vector<std::uint8_t> payload(data + 8, data + std::min<std::size_t>(size, 8 + 1024));
    const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
    const vesk::protocol::Checksum checksum = {sum[0], sum[1]};
    CellList list = vesk::protocol::cell_list_parse(payload, key, checksum);
    check(list != nullptr);
    exercise_list(list);
    vesk::protocol::cell_list_free(list);
  }
  return 0;
}
