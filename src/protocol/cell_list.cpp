// Cell list: parsing a payload into nodes, look-up, building and releasing.
#include "protocol/cell_list.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "protocol/bytes.h"
#include "protocol/packet.h"

namespace vesk::protocol {

namespace {

// A zero-filled node whose value area holds `length` bytes and a terminating zero.
PacketCell* new_cell(std::uint8_t group, std::uint8_t item, std::uint32_t length) {
  auto* cell = new (std::nothrow) PacketCell;
  if (cell == nullptr) {
    return nullptr;
  }
  cell->value = new (std::nothrow) std::uint8_t[length + 1]();
  if (cell->value == nullptr) {
    delete cell;
    return nullptr;
  }
  cell->group = group;
  cell->item = item;
  cell->length = length;
  return cell;
}

void delete_cell(PacketCell* cell) {
  delete[] cell->value;
  delete cell;
}

// The number of distinct nodes reachable along `next` from `list`: the tail length plus the
// cycle length when the links run in a circle (Brent's cycle detection, no extra memory, no
// limit on the list's length).
std::size_t distinct_nodes(CellList list) {
  if (list == nullptr) {
    return 0;
  }
  // Find the cycle length lambda, if any.
  std::size_t power = 1;
  std::size_t lambda = 1;
  const PacketCell* tortoise = list;
  const PacketCell* hare = list->next;
  std::size_t count = 1;
  while (hare != nullptr && hare != tortoise) {
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = hare->next;
    ++lambda;
    ++count;
  }
  if (hare == nullptr) {
    return count;  // a plain list: count is its length
  }
  // A circle of length lambda: find mu, the index of the first node on it.
  const PacketCell* ahead = list;
  for (std::size_t i = 0; i < lambda; ++i) {
    ahead = ahead->next;
  }
  const PacketCell* behind = list;
  std::size_t mu = 0;
  while (behind != ahead) {
    behind = behind->next;
    ahead = ahead->next;
    ++mu;
  }
  return mu + lambda;
}

}  // namespace

PacketCell* cell_find(CellList list, std::uint8_t group, std::uint8_t item) {
  // A list built here never loops; the bound keeps a corrupted one from hanging the daemon.
  std::size_t remaining = distinct_nodes(list);
  for (PacketCell* cell = list; cell != nullptr && remaining > 0; cell = cell->next, --remaining) {
    if (cell->group == group && cell->item == item) {
      return cell;
    }
  }
  return nullptr;
}

CellList cell_append(CellList list, std::uint8_t group, std::uint8_t item, std::uint32_t length,
                     const void* value) {
  if (length > kCellValueMax) {
    std::printf("cell (%u,%u) value of %u bytes over 10000, not added\n", group, item, length);
    return list;
  }
  PacketCell* cell = new_cell(group, item, length);
  if (cell == nullptr) {
    std::printf("cell (%u,%u) not added: out of memory\n", group, item);
    return list;
  }
  if (length > 0) {
    std::memcpy(cell->value, value, length);
  }
  if (list == nullptr) {
    return cell;
  }
  PacketCell* last = list;
  for (std::size_t remaining = distinct_nodes(list); last->next != nullptr && remaining > 1;
       --remaining) {
    last = last->next;
  }
  last->next = cell;
  cell->prev = last;
  return list;
}

CellList cell_list_parse(std::span<std::uint8_t> payload, std::span<const std::uint8_t, 8> key,
                         std::span<const std::uint8_t, 2> checksum, std::uint32_t value_max) {
  const std::uint8_t* expected = packet_checksum(payload);
  if (expected[0] != checksum[0] || expected[1] != checksum[1]) {
    return nullptr;
  }
  packet_unscramble(key, payload);

  const std::span<const std::uint8_t> data = payload;
  CellList first = nullptr;
  PacketCell* last = nullptr;
  std::uint64_t offset = 0;  // 64 bits: a declared length near 2^32 cannot wrap it around
  do {
    const auto at = static_cast<std::size_t>(offset);
    const std::uint32_t declared = load_u32le(data, at + 2);
    // Cut, never skipped: the node keeps the first bytes, and the next cell is still found by the
    // declared length. The cap also bounds the allocation, whatever the declared length says.
    const std::uint32_t cap = value_max < kCellValueMax ? value_max : kCellValueMax;
    const std::uint32_t stored = declared > cap ? cap : declared;
    PacketCell* cell = new_cell(byte_at(data, at), byte_at(data, at + 1), stored);
    if (cell == nullptr) {
      // Out of memory: drop the whole datagram rather than hand on half a request.
      cell_list_free(first);
      return nullptr;
    }
    for (std::uint32_t i = 0; i < stored; ++i) {
      cell->value[i] = byte_at(data, at + kCellHeaderSize + i);
    }
    if (last == nullptr) {
      first = cell;
    } else {
      last->next = cell;
      cell->prev = last;
    }
    last = cell;
    // Summed in 64 bits: on a 32-bit target a size_t sum would wrap and parse the cell again.
    offset += std::uint64_t{kCellHeaderSize} + declared;
  } while (offset < payload.size());
  return first;
}

int cell_list_free(CellList list) {
  if (list == nullptr) {
    return -1;
  }
  // Counting the distinct nodes first makes a list whose links run in a circle safe to release:
  // each node is released exactly once, whatever the list's length.
  std::size_t count = distinct_nodes(list);
  PacketCell* cell = list;
  while (count-- > 0) {
    PacketCell* next = cell->next;
    delete_cell(cell);
    cell = next;
  }
  return 0;
}

void cell_list_dump(CellList list) {
  if (list == nullptr) {
    std::puts("packet cell is NULL !!");
    return;
  }
  std::size_t remaining = distinct_nodes(list);
  for (const PacketCell* cell = list; cell != nullptr && remaining > 0;
       cell = cell->next, --remaining) {
    trace_dump(cell->length, cell->value);
  }
}

int trace_dump(std::uint32_t /*length*/, const std::uint8_t* /*data*/) {
  return 1;
}

const char* int_to_text(int value) {
  // Shared text buffer of int_to_text; the next call overwrites it.
  static char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return text;
}

std::size_t cell_list_size(CellList list) {
  return distinct_nodes(list);
}

}  // namespace vesk::protocol
