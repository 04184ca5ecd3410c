// The codec on values: encode. (Decoding is decode.cpp: only the PC tools and the tests read whole
// datagrams, and the appliance daemon, which links neither, stays free of its allocations.)
#include "protocol/codec.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace vesk::protocol {

namespace {

// The payload's room in `out`: behind the header, before the checksum. Empty when `out` cannot
// hold even a header and a checksum.
std::span<std::uint8_t> payload_room(std::span<std::uint8_t> out) {
  if (out.size() < kHeaderSize + kChecksumSize) {
    return {};
  }
  return out.subspan(kHeaderSize, out.size() - kHeaderSize - kChecksumSize);
}

// The payload of `length` bytes stands serialised at out[20...]: scrambles it in place, then
// writes the header in front of it and the checksum behind it. The datagram's length, or 0 when
// the payload did not fit (`length` negative), with `out` left zeroed.
std::size_t seal(const Header& header, long length_or_overflow,
                 std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> out) {
  if (length_or_overflow < 0 || out.size() < kHeaderSize + kChecksumSize) {
    std::fill(out.begin(), out.end(), 0);
    return 0;
  }
  // Every byte of the datagram is written below. The bytes of `out` behind it are not: only the
  // datagram's own length is ever sent, and zeroing the rest of a 1024-byte buffer for every
  // reply would cost about as much as a fifth of an MD5 digest.
  const auto length = static_cast<std::size_t>(length_or_overflow);
  const std::span<std::uint8_t> payload = out.subspan(kHeaderSize, length);
  packet_scramble(key, payload);
  const Checksum checksum = checksum_of(payload);
  out[0] = header.command;
  out[1] = header.subcode;
  std::copy(header.address.begin(), header.address.end(), out.begin() + 2);
  std::copy(header.key.begin(), header.key.end(), out.begin() + 8);
  store_u32le(out.data() + 16, static_cast<std::uint32_t>(length));
  out[kHeaderSize + length] = checksum[0];
  out[kHeaderSize + length + 1] = checksum[1];
  return kHeaderSize + length + kChecksumSize;
}

}  // namespace

std::size_t encode(const Header& header, CellList cells, std::span<const std::uint8_t, 8> key,
                   std::span<std::uint8_t> out) {
  const long length = cell_list_serialize(cells, payload_room(out));
  return seal(header, length, key, out);
}

std::size_t encode(const Header& header, std::span<const Cell> cells,
                   std::span<const std::uint8_t, 8> key, std::span<std::uint8_t> out) {
  ByteWriter writer(payload_room(out));
  for (const Cell& cell : cells) {
    put_cell(writer, cell.group, cell.item, cell.value);
  }
  return seal(header, writer.overflow() ? -1 : static_cast<long>(writer.used()), key, out);
}

}  // namespace vesk::protocol
