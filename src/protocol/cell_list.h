// The in-memory form of a datagram's payload: a doubly linked list of packet cells in wire order.
//
// The receive side parses a validated payload into a list (cell_list_parse); handlers look cells
// up (cell_find), build replies (cell_append) and release lists (cell_list_free). A node's value is
// always followed by a zero byte, so a text value can be read straight from the node; its storage
// is sized to the value (at most 10000 bytes), not to the largest possible value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/cells.h"

namespace vesk::protocol {

inline constexpr std::uint32_t kCellValueMax = 10000;  // largest value a node can hold
inline constexpr std::uint32_t kWireValueMax = 50;     // a received value keeps its first 50 bytes
inline constexpr std::size_t kCellHeaderSize = 6;      // group, item, 4-byte length

struct PacketCell {
  std::uint8_t group = 0;
  std::uint8_t item = 0;
  std::uint32_t length = 0;       // meaningful bytes in value
  std::uint32_t declared = 0;     // the length the datagram declared; above `length` when cut
  std::uint8_t* value = nullptr;  // length + 1 bytes, the last one zero; owned by the node
  PacketCell* prev = nullptr;
  PacketCell* next = nullptr;

  // The value as zero-terminated text.
  const char* text() const { return reinterpret_cast<const char*>(value); }
};

// A link to the first node; null is the empty list. The list owns its nodes.
using CellList = PacketCell*;

// The first node with this group and item, or null (also for a null list).
PacketCell* cell_find(CellList list, std::uint8_t group, std::uint8_t item);

inline PacketCell* cell_find(CellList list, CellTag id) {
  return cell_find(list, id.group, id.item);
}

// Appends a cell with a copy of `length` value bytes; returns the list's first node (the new node
// when the list was null). A length above 10000, or a node that cannot be allocated, appends
// nothing, prints one line and returns the list unchanged.
CellList cell_append(CellList list, std::uint8_t group, std::uint8_t item, std::uint32_t length,
                     const void* value);
inline CellList cell_append(CellList list, CellTag id, std::uint32_t length, const void* value) {
  return cell_append(list, id.group, id.item, length, value);
}

// Checks the received checksum over the scrambled payload, unscrambles the payload in place with
// the key and splits it into cells. Null when the checksum does not match (nothing allocated).
// Bytes a cell reads beyond the payload are taken as zero. The payload must not be empty.
// Each value keeps its first `value_max` bytes: the daemon keeps 50; the setup command line,
// which reads whole replies, passes the datagram size (no value can be longer than its payload).
CellList cell_list_parse(std::span<std::uint8_t> payload, std::span<const std::uint8_t, 8> key,
                         std::span<const std::uint8_t, 2> checksum,
                         std::uint32_t value_max = kWireValueMax);

// Releases every node once, also when the `next` links run in a circle. 0, or -1 for a null list.
int cell_list_free(CellList list);

// Prints "packet cell is NULL !!" for a null list, else passes each value to trace_dump.
void cell_list_dump(CellList list);

// The trace hook: takes a length and the bytes, does nothing, returns 1.
int trace_dump(std::uint32_t length, const std::uint8_t* data);

// "%d" of the value in one static buffer that the next call overwrites.
const char* int_to_text(int value);

// Number of nodes reachable from the list, each counted once.
std::size_t cell_list_size(CellList list);

}  // namespace vesk::protocol
