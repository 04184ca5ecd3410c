// Datagram codec: scrambling, checksum, building replies and validating requests.
#include "protocol/packet.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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
// The key is loaded by the same memcpy as the data, so byte k of a word meets key[k] whatever the
// machine's byte order, and every block below starts at a multiple of 8, where the key starts
// again.
namespace {

using Word = std::uint64_t;
using WordPair = std::uint64_t __attribute__((vector_size(16)));

constexpr Word repeat_byte(std::uint8_t b) {
  return 0x0101010101010101ull * b;
}

// Without a vector multiply, a rotation by r is done as rotations by 1, 2 and 4 for the bits set
// in r: each step rotates every byte of the word within itself (shifts and byte-repeated masks)
// and keeps the result only in the bytes whose amount selects that step.
template <unsigned S, typename W>
W rotate_bytes_right(W x) {
  return ((x >> S) & repeat_byte(0xFFu >> S)) |
         ((x << (8 - S)) & repeat_byte(static_cast<std::uint8_t>(0xFFu << (8 - S))));
}

template <typename W>
W rotate_selected(W x, const W (&select)[3]) {
  x ^= (x ^ rotate_bytes_right<1>(x)) & select[0];
  x ^= (x ^ rotate_bytes_right<2>(x)) & select[1];
  x ^= (x ^ rotate_bytes_right<4>(x)) & select[2];
  return x;
}

// `amounts` holds in byte k the right rotation for the bytes that meet key[k], 0 to 7.
void rotate_right_by(Word amounts, std::span<std::uint8_t> data) {
  std::uint8_t* bytes = data.data();
  std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Sixteen bytes at a time as 16-bit lanes: b times 2^s holds b << s in its low byte and the bits
  // shifted out, b >> (8 - s), in its high byte; the two ORed are b rotated left by s, which is a
  // right rotation by r for s = (8 - r) mod 8. The lane's multiplier 2^s is built from the bits of
  // s as (1 + s0) (1 + 3 s1) (1 + 15 s2).
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i right = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(amounts)), zero);
  const __m128i left = _mm_and_si128(_mm_sub_epi16(_mm_set1_epi16(8), right), _mm_set1_epi16(7));
  const __m128i bit1 = _mm_and_si128(left, _mm_set1_epi16(2));
  const __m128i bit2 = _mm_and_si128(left, _mm_set1_epi16(4));
  const __m128i multiplier = _mm_mullo_epi16(
      _mm_mullo_epi16(_mm_add_epi16(one, _mm_and_si128(left, one)),
                      _mm_add_epi16(one, _mm_add_epi16(bit1, _mm_srli_epi16(bit1, 1)))),
      _mm_add_epi16(one, _mm_sub_epi16(_mm_slli_epi16(bit2, 2), _mm_srli_epi16(bit2, 2))));
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  for (; data.size() - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), multiplier);
    const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), multiplier);
    const __m128i lo_rotated = _mm_and_si128(_mm_or_si128(lo, _mm_srli_epi16(lo, 8)), low_bytes);
    const __m128i hi_rotated = _mm_and_si128(_mm_or_si128(hi, _mm_srli_epi16(hi, 8)), low_bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i),
                     _mm_packus_epi16(lo_rotated, hi_rotated));
  }
#else
  // Byte k of select[step] is 0xFF when bit `step` of amount k is set: the bits are gathered into
  // the low bit of each byte, and each such byte times 0xFF is 0x00 or 0xFF without a carry.
  const Word select[3] = {((amounts >> 0) & repeat_byte(1)) * 0xFF,
                          ((amounts >> 1) & repeat_byte(1)) * 0xFF,
                          ((amounts >> 2) & repeat_byte(1)) * 0xFF};
#if defined(__ARM_NEON)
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
#endif
  // The last bytes (up to 15) one by one; amount k is byte k of `amounts` in memory order.
  std::uint8_t amount[8];
  std::memcpy(amount, &amounts, sizeof amount);
  for (; i < data.size(); ++i) {
    data[i] = rotate_right(data[i], amount[i % 8]);
  }
}

Word load_key(std::span<const std::uint8_t, 8> key) {
  Word key_word;
  std::memcpy(&key_word, key.data(), sizeof key_word);
  return key_word;
}

}  // namespace

void packet_scramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data) {
  rotate_right_by(load_key(key) & repeat_byte(7), data);
}

void packet_unscramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data) {
  // (8 - r) mod 8 in every byte at once: 8 - r is 1 to 8, so no byte borrows from the next.
  rotate_right_by((repeat_byte(8) - (load_key(key) & repeat_byte(7))) & repeat_byte(7), data);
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
  // A datagram shorter than the header reads its missing header bytes as zero.
  std::array<std::uint8_t, kHeaderSize> header{};
  std::copy_n(datagram.begin(), std::min(datagram.size(), header.size()), header.begin());
  packet.command = header[0];
  packet.subcode = header[1];
  std::copy_n(header.begin() + 2, packet.address.size(), packet.address.begin());
  std::copy_n(header.begin() + 8, packet.key.size(), packet.key.begin());
  packet.length = load_u32le(header, 16);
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
    if (active_mac == nullptr) {
      return nullptr;
    }
    // Compared and tested a byte at a time, in line: six and eight bytes are not worth a call.
    std::uint8_t address_differs = 0;
    for (std::size_t i = 0; i < request_packet.address.size(); ++i) {
      address_differs |= request_packet.address[i] ^ (*active_mac)[i];
    }
    std::uint8_t key_bits = 0;
    for (const std::uint8_t b : request_packet.key) {
      key_bits |= b;
    }
    if (address_differs != 0 || key_bits == 0) {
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
