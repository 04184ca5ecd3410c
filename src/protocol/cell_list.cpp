// Cell list: parsing a payload into nodes, look-up, building and releasing.
#include "protocol/cell_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_ARENA_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_ARENA_POISONING 1
#endif
#endif
#ifdef VESK_ARENA_POISONING
#include <sanitizer/asan_interface.h>
#define VESK_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VESK_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define VESK_POISON(address, size) ((void)(address), (void)(size))
#define VESK_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#include "protocol/bytes.h"
#include "protocol/cell_header.h"
#include "protocol/packet.h"

namespace vesk::protocol {

namespace {

// The nodes and values of one parsed list at a time. The receive loop releases a request's list
// before it reads the next datagram, so the daemon parses without touching the heap: the arena
// holds one copy of the unscrambled payload, each node's value points into it, and the byte after
// each value (a header byte of the next cell, or a byte of a cut value) becomes its terminator in
// the copy. A list parsed while another still holds the arena (the setup command line keeps
// several) takes its nodes from the heap, one allocation per node and value as before. A node
// knows where it came from by its address.
//
// A payload of at most 1024 bytes has at most 171 cells (6 bytes each). The copy reaches past the
// payload only for a last value that runs beyond it: at most the cap on a stored value (1024 at
// the setup command line) past a header that starts inside the payload, and its terminator.
constexpr std::size_t kArenaNodes = kDatagramMax / kCellHeaderSize + 1;
constexpr std::size_t kArenaValueBytes = 2 * kDatagramMax + kCellHeaderSize + 2;

struct ParseArena {
  PacketCell nodes[kArenaNodes];
  std::uint8_t values[kArenaValueBytes] = {};  // initialised, so the arena needs no constructor
  bool lent = false;                           // a parsed list holds it until cell_list_free
};

// Owned by cell_list_parse (lends it) and cell_list_free (takes it back).
ParseArena arena;

bool from_arena(const PacketCell* cell) {
  return cell >= std::begin(arena.nodes) && cell < std::end(arena.nodes);
}

void arena_lend() {
  arena.lent = true;
  VESK_UNPOISON(&arena.nodes, sizeof arena.nodes);
  VESK_UNPOISON(&arena.values, sizeof arena.values);
}

void arena_take_back() {
  arena.lent = false;
  // A sanitizer build reports any use of a released node, as it does for the heap.
  VESK_POISON(&arena.nodes, sizeof arena.nodes);
  VESK_POISON(&arena.values, sizeof arena.values);
}

// A zero-filled node whose value area holds `length` bytes and a terminating zero.
PacketCell* new_heap_cell(std::uint8_t group, std::uint8_t item, std::uint32_t length) {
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
  cell->declared = length;
  return cell;
}

void delete_cell(PacketCell* cell) {
  if (from_arena(cell)) {
    return;  // the arena is taken back as a whole by cell_list_free
  }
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

// Lists are built only here (cell_append, cell_list_parse), so their links end in null: a look-up,
// an append and a dump walk them plainly. Only cell_list_free copes with links in a circle.
PacketCell* cell_find(CellList list, std::uint8_t group, std::uint8_t item) {
  for (PacketCell* cell = list; cell != nullptr; cell = cell->next) {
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
  PacketCell* cell = new_heap_cell(group, item, length);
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
  while (last->next != nullptr) {
    last = last->next;
  }
  last->next = cell;
  cell->prev = last;
  return list;
}

namespace {

void link_behind(CellList& first, PacketCell*& last, PacketCell* cell) {
  if (last == nullptr) {
    first = cell;
  } else {
    last->next = cell;
    cell->prev = last;
  }
  last = cell;
}

// The parse into the arena: no allocation, one copy of the payload.
CellList parse_into_arena(std::span<const std::uint8_t> data, std::uint32_t cap) {
  arena_lend();
  std::uint8_t* copy = arena.values;
  std::copy_n(data.data(), data.size(), copy);
  std::size_t covered = data.size();  // bytes of the copy that hold the payload or zeros
  // The nodes are taken in order, so each one's neighbours are the arena's next and previous.
  PacketCell* cell = arena.nodes;
  std::uint64_t offset = 0;  // 64 bits: a declared length near 2^32 cannot wrap it around
  do {
    const CellHeader header = read_cell_header(data, static_cast<std::size_t>(offset), cap);
    const std::size_t end = header.value_at + header.stored;  // where the terminator goes
    if (end >= covered) {
      // Only the last cell runs past the payload; what lies beyond it reads as zero.
      std::memset(copy + covered, 0, end + 1 - covered);
      covered = end + 1;
    }
    copy[end] = 0;
    PacketCell* previous = cell == arena.nodes ? nullptr : cell - 1;
    *cell = PacketCell{.group = header.group,
                       .item = header.item,
                       .length = header.stored,
                       .declared = header.declared,  // a handler must know that a value was cut
                       .value = copy + header.value_at,
                       .prev = previous,
                       .next = nullptr};
    if (previous != nullptr) {
      previous->next = cell;
    }
    ++cell;
    // Summed in 64 bits: on a 32-bit target a size_t sum would wrap and parse the cell again.
    offset += std::uint64_t{kCellHeaderSize} + header.declared;
  } while (offset < data.size());
  return arena.nodes;
}

// The parse onto the heap: a node and a value area per cell.
CellList parse_onto_heap(std::span<const std::uint8_t> data, std::uint32_t cap) {
  CellList first = nullptr;
  PacketCell* last = nullptr;
  std::uint64_t offset = 0;
  do {
    const CellHeader header = read_cell_header(data, static_cast<std::size_t>(offset), cap);
    PacketCell* cell = new_heap_cell(header.group, header.item, header.stored);
    if (cell == nullptr) {
      // Out of memory: drop the whole datagram rather than hand on half a request.
      cell_list_free(first);
      return nullptr;
    }
    cell->declared = header.declared;
    // The value bytes that lie within the payload; those beyond it stay zero.
    if (header.value_at < data.size()) {
      copy_bytes(cell->value, data.data() + header.value_at,
                 std::min<std::size_t>(header.stored, data.size() - header.value_at));
    }
    link_behind(first, last, cell);
    offset += std::uint64_t{kCellHeaderSize} + header.declared;
  } while (offset < data.size());
  return first;
}

}  // namespace

CellList cell_list_parse(std::span<std::uint8_t> payload, std::span<const std::uint8_t, 8> key,
                         std::span<const std::uint8_t, 2> checksum, std::uint32_t value_max) {
  const std::uint8_t* expected = packet_checksum(payload);
  if (expected[0] != checksum[0] || expected[1] != checksum[1]) {
    return nullptr;
  }
  packet_unscramble(key, payload);

  // The cap also bounds the allocation, whatever a declared length says.
  const std::uint32_t cap = value_max < kCellValueMax ? value_max : kCellValueMax;
  const bool fits_arena = payload.size() <= kDatagramMax &&
                          payload.size() + cap + kCellHeaderSize + 1 <= kArenaValueBytes;
  if (!arena.lent && fits_arena) {
    return parse_into_arena(payload, cap);
  }
  return parse_onto_heap(payload, cap);
}

int cell_list_free(CellList list) {
  if (list == nullptr) {
    return -1;
  }
  // A parsed list starts with the arena's nodes in order, node i linked to node i + 1: they need no
  // release of their own, and the links are checked side by side rather than walked one by one.
  PacketCell* cell = list;
  bool held_arena = false;
  if (cell == &arena.nodes[0]) {
    std::size_t i = 0;
    while (i + 1 < kArenaNodes && arena.nodes[i].next == &arena.nodes[i + 1]) {
      ++i;
    }
    held_arena = true;
    cell = arena.nodes[i].next;
  }
  // The rest (a list built by cell_append, or nodes appended behind a parsed one): counting the
  // distinct nodes first makes links that run in a circle safe to release: each node is released
  // exactly once, whatever the list's length.
  if (cell != nullptr) {
    std::size_t count = distinct_nodes(cell);
    while (count-- > 0) {
      PacketCell* next = cell->next;
      held_arena = held_arena || from_arena(cell);
      delete_cell(cell);
      cell = next;
    }
  }
  if (held_arena) {
    arena_take_back();
  }
  return 0;
}

void cell_list_dump(CellList list) {
  if (list == nullptr) {
    std::puts("packet cell is NULL !!");
    return;
  }
  for (const PacketCell* cell = list; cell != nullptr; cell = cell->next) {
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
