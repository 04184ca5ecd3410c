// The datagram: a 20-byte header, a payload of packet cells and a 2-byte checksum.
//
//   offset 0  command   u8
//          1  subcode   u8
//          2  address   6 bytes (request: target MAC; reply: requester's IPv4 address + 2 zeros)
//          8  key       8 bytes (request: scrambling key; reply: zero)
//         16  length    u32 little-endian, payload bytes
//         20  payload   cells: group u8, item u8, length u32 LE, value
//   20+length checksum  MD5(scrambled payload) bytes 14 and 15
//
// The payload is scrambled with the request's key: byte i is rotated right by key[i % 8] & 7
// bits on the way out and left on the way in. This codec is the only one in the project: the
// daemon and the setup command line both use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/cell_list.h"

namespace vesk::protocol {

inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kChecksumSize = 2;
inline constexpr std::size_t kDatagramMax = 1024;  // receive buffer and reply buffer
inline constexpr std::size_t kReplyPayloadMax = kDatagramMax - kHeaderSize - kChecksumSize;  // 1002
inline constexpr std::uint16_t kRequestPort = 11000;
inline constexpr std::uint16_t kReplyPort = 11001;

using Address = std::array<std::uint8_t, 6>;
using Key = std::array<std::uint8_t, 8>;
using Checksum = std::array<std::uint8_t, 2>;

struct Packet {
  std::uint8_t command = 0;
  std::uint8_t subcode = 0;
  Address address{};
  Key key{};
  std::uint32_t length = 0;
  CellList cells = nullptr;
  Checksum checksum{};
};

// Scrambles (send direction) / restores (receive direction) the data in place.
void packet_scramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data);
void packet_unscramble(std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> data);

// Bytes 14 and 15 of the MD5 digest of the data (at most 1024 bytes are digested), in a static
// buffer overwritten by each call.
const std::uint8_t* packet_checksum(std::span<const std::uint8_t> data);
// The same two bytes by value, with no shared buffer: for the tools that encode and decode on
// several threads at once.
Checksum checksum_of(std::span<const std::uint8_t> data);

// Serialises the cells in list order into `out`; the number of bytes written, or -1 when they do
// not fit (nothing past `out` is written).
long cell_list_serialize(CellList cells, std::span<std::uint8_t> out);

// Builds a datagram from the packet's header fields and cells into the static reply buffer:
// serialises the cells, scrambles them with `key` (not the packet's own key field), sets the
// packet's length and checksum. Returns the buffer and sets *datagram_length; null for a null
// packet, and null with one printed line when the cells do not fit in 1002 bytes.
const std::uint8_t* packet_build(Packet* packet, std::span<const std::uint8_t, 8> key,
                                 std::uint32_t* datagram_length);

// packet_build into a buffer of the caller's (the discovery reply and the announcement have their
// own): encodes into `out`, records the payload's length and checksum in the packet and stores the
// datagram's length. 0, with nothing printed, when the datagram would be over 1024 bytes.
std::size_t packet_build_into(Packet& packet, std::span<const std::uint8_t, 8> key,
                              std::span<std::uint8_t, kDatagramMax> out,
                              std::uint32_t* datagram_length);

// Reads the 20 header bytes (bytes past the datagram count as zero) into the packet's fields.
void packet_parse_header(std::span<const std::uint8_t> datagram, Packet& packet);

// Validates a received datagram (datagram.size() is the received length) and parses its payload.
// `active_mac` is the active interface's MAC address, or null when it cannot be read; a
// non-discovery datagram must carry it and a non-zero key. Returns the static request packet, or
// null when the datagram is dropped (after the drop's message, if it has one). The caller
// releases the packet's cells.
Packet* packet_receive(std::span<const std::uint8_t> datagram, const Address* active_mac);

}  // namespace vesk::protocol
