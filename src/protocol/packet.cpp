// Datagram codec: scrambling, checksum, building replies and validating requests.
#include "protocol/packet.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "protocol/bytes.h"
#include "protocol/codec.h"

namespace vesk::protocol {

namespace {

// The request packet that packet_receive fills for each datagram; its cells belong to the
// receive loop, which releases them after dispatch.
Packet request_packet;

// Every reply is assembled here; the next build overwrites it, so a reply is sent before the
// next one is built.
std::array<std::uint8_t, kDatagramMax> reply_buffer;

std::uint8_t rotate_right(std::uint8_t b, unsigned r) {
  return static_cast<std::uint8_t>(((b >> r) | (b << (8 - r))) & 0xFF);
}

bool is_discovery(const Packet& packet) {
  return packet.command == command::kDiscovery &&
         (packet.subcode == subcode::kRequest || packet.subcode == subcode::kReply);
}

}  // namespace

// Rotates each byte right by its key byte's three low bits. Restoring is the same rotation with
// each key byte's complement to 8 (a left rotation by r is a right rotation by 8 - r), so one
// routine serves both directions.
//
// Many bytes are rotated at once, in a pair of 64-bit words (one vector register where the
// machine has one) and then in a single word. A rotation by r is done as rotations by 1, 2 and 4
// for the bits set in r: each step rotates every byte of the word within itself (shifts and
// byte-repeated masks) and keeps the result only in the bytes whose key selects that step. The
// key is loaded by the same memcpy as the data, so byte k of a word meets key[k] whatever the
// machine's byte order; a pair of words starts at a multiple of 8 and meets the key twice.
namespace {

using Word = std::uint64_t;
using WordPair = std::uint64_t __attribute__((vector_size(16)));

constexpr Word repeat_byte(std::uint8_t b) {
  return 0x0101010101010101ull * b;
}

template <unsigned S, typename W>
W rotate_bytes_right(W x) {
  return ((x >> S) & repeat_byte(0xFFu >> S)) |
         ((x << (8 - S)) & repeat_byte(static_cast<std::uint8_t>(0xFFu << (8 - S))));
}

// The three steps, each kept in the bytes its selection marks.
template <typename W>
W rotate_selected(W x, const W (&select)[3]) {
  x ^= (x ^ rotate_bytes_right<1>(x)) & select[0];
  x ^= (x ^ rotate_bytes_right<2>(x)) & select[1];
  x ^= (x ^ rotate_bytes_right<4>(x)) & select[2];
  return x;
}

void rotate_right_by_key(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data) {
  // Byte k of select[step] is 0xFF when bit `step` of key[k] is set: the bits are gathered into
  // the low bit of each byte, and each such byte times 0xFF is 0x00 or 0xFF without a carry.
  Word key_word;
  std::memcpy(&key_word, key.data(), 8);
  const Word select[3] = {((key_word >> 0) & repeat_byte(1)) * 0xFF,
                          ((key_word >> 1) & repeat_byte(1)) * 0xFF,
                          ((key_word >> 2) & repeat_byte(1)) * 0xFF};

  std::uint8_t* bytes = data.data();
  std::size_t i = 0;
#if defined(__SSE2__) || defined(__ARM_NEON)
  // Only where a pair fits one vector register; elsewhere it would be two words' work anyway.
  const WordPair select_pair[3] = {WordPair{select[0], select[0]}, WordPair{select[1], select[1]},
                                   WordPair{select[2], select[2]}};
  for (; data.size() - i >= sizeof(WordPair); i += sizeof(WordPair)) {
    WordPair x;
    std::memcpy(&x, bytes + i, sizeof x);
    x = rotate_selected(x, select_pair);
    std::memcpy(bytes + i, &x, sizeof x);
  }
#endif
  for (; data.size() - i >= sizeof(Word); i += sizeof(Word)) {
    Word x;
    std::memcpy(&x, bytes + i, sizeof x);
    x = rotate_selected(x, select);
    std::memcpy(bytes + i, &x, sizeof x);
  }
  for (std::size_t k = 0; i < data.size(); ++i, ++k) {
    data[i] = rotate_right(data[i], key[k] & 7u);
  }
}

}  // namespace

void packet_scramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data) {
  rotate_right_by_key(key, data);
}

void packet_unscramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data) {
  std::uint8_t complement[8];
  for (std::size_t k = 0; k < 8; ++k) {
    complement[k] = static_cast<std::uint8_t>((8u - (key[k] & 7u)) & 7u);
  }
  rotate_right_by_key(complement, data);
}

Checksum checksum_of(std::span<const std::uint8_t> data) {
  const std::size_t length = std::min(data.size(), kDatagramMax);
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, length, data.data());
  std::uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&context, sizeof digest, digest);
  return {digest[14], digest[15]};
}

const std::uint8_t* packet_checksum(std::span<const std::uint8_t> data) {
  // The checksum's static 2-byte buffer; each call overwrites it.
  static Checksum checksum;
  checksum = checksum_of(data);
  return checksum.data();
}

long cell_list_serialize(CellList cells, std::span<std::uint8_t> out) {
  // No count of the nodes first: every cell takes at least 6 bytes of `out`, so a list whose
  // links run in a circle fills it and is refused like any list that does not fit.
  std::size_t used = 0;
  for (const PacketCell* cell = cells; cell != nullptr; cell = cell->next) {
    // Checked as a whole before anything of the cell is written: nothing lands past `out`.
    if (cell->length > out.size() - used || kCellHeaderSize > out.size() - used - cell->length) {
      return -1;
    }
    std::uint8_t* at = out.data() + used;
    at[0] = cell->group;
    at[1] = cell->item;
    store_u32le(at + 2, cell->length);
    if (cell->length > 0) {
      copy_bytes(at + kCellHeaderSize, cell->value, cell->length);
    }
    used += kCellHeaderSize + cell->length;
  }
  return static_cast<long>(used);
}

const std::uint8_t* packet_build(Packet* packet, std::span<const std::uint8_t, 8> key,
                                 std::uint32_t* datagram_length) {
  if (packet == nullptr) {
    return nullptr;
  }
  // The cells are serialised straight into the reply buffer, which holds the 1002-byte payload
  // of a 1024-byte datagram.
  if (packet_build_into(*packet, key, reply_buffer, datagram_length) == 0) {
    std::puts("reply cells do not fit in 1002 bytes, reply not built");
    return nullptr;
  }
  return reply_buffer.data();
}

std::size_t packet_build_into(Packet& packet, std::span<const std::uint8_t, 8> key,
                              std::span<std::uint8_t, kDatagramMax> out,
                              std::uint32_t* datagram_length) {
  const std::size_t total = encode(header_of(packet), packet.cells, key, out);
  if (total == 0) {
    return 0;
  }
  packet.length = static_cast<std::uint32_t>(total - kHeaderSize - kChecksumSize);
  packet.checksum = {out[total - 2], out[total - 1]};
  if (datagram_length != nullptr) {
    *datagram_length = static_cast<std::uint32_t>(total);
  }
  return total;
}

void packet_parse_header(std::span<const std::uint8_t> datagram, Packet& packet) {
  packet.command = byte_at(datagram, 0);
  packet.subcode = byte_at(datagram, 1);
  for (std::size_t i = 0; i < packet.address.size(); ++i) {
    packet.address[i] = byte_at(datagram, 2 + i);
  }
  for (std::size_t i = 0; i < packet.key.size(); ++i) {
    packet.key[i] = byte_at(datagram, 8 + i);
  }
  packet.length = load_u32le(datagram, 16);
}

Packet* packet_receive(std::span<const std::uint8_t> datagram, const Address* active_mac) {
  request_packet = Packet{};
  packet_parse_header(datagram, request_packet);
  const std::uint64_t declared = request_packet.length;  // 64 bits: no wrap-around below

  if (datagram.size() < declared + kHeaderSize) {
    std::puts("Data format error!!");
    return nullptr;
  }
  if (declared > kDatagramMax) {
    // Only a caller that hands over more than 1044 bytes gets here; the payload buffer holds 1024.
    std::puts("warning ..... over buffer 1024");
    return nullptr;
  }

  // Payload working buffer. The parse sees exactly the declared bytes: a cell that reads beyond
  // them reads zeros.
  static std::array<std::uint8_t, kDatagramMax> payload;
  std::copy_n(datagram.begin() + kHeaderSize, request_packet.length, payload.begin());
  request_packet.checksum = {byte_at(datagram, kHeaderSize + request_packet.length),
                             byte_at(datagram, kHeaderSize + request_packet.length + 1)};

  if (is_discovery(request_packet)) {
    // Discovery needs neither the appliance's MAC address nor a key.
    request_packet.key.fill(0);
  } else {
    if (active_mac == nullptr || request_packet.address != *active_mac) {
      return nullptr;
    }
    const auto& key = request_packet.key;
    if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) {
      return nullptr;
    }
  }

  if (request_packet.length == 0) {
    return &request_packet;
  }
  request_packet.cells = cell_list_parse(std::span(payload.data(), request_packet.length),
                                         request_packet.key, request_packet.checksum);
  if (request_packet.cells == nullptr) {
    std::puts("Data format Error!! ");
    return nullptr;
  }
  return &request_packet;
}

}  // namespace vesk::protocol
