// The datagram codec against worked examples: layout, checksum, scrambling, building, validation.
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/seeded_random.h"

namespace vesk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a copy of the built datagram, or an empty vector when packet_build returns null; the
// size assertions in the tests then catch the empty case.
Bytes built(Packet& packet, const Key& key) {
  std::uint32_t length = 0;
  const std::uint8_t* datagram = packet_build(&packet, key, &length);
  if (datagram == nullptr) {
    return {};
  }
  return Bytes(datagram, datagram + length);
}

TEST(PacketBuild, WorkedExampleDatagram) {
  // One cell (0,1) = 01 for a requester at 192.168.1.10, all-zero key: 29 bytes ending 15 F5.
  Packet packet;
  packet.command = 2;
  packet.subcode = 2;
  packet.address = {0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00};
  const std::uint8_t one = 1;
  packet.cells = cell_append(nullptr, 0, 1, 1, &one);
  // The all-zero key rotates every byte by 0, so the payload goes out as the plain bytes 00 01 01
  // 00 00 00 01.
  const Bytes datagram = built(packet, Key{});
  cell_list_free(packet.cells);
  const Bytes expected = {0x02, 0x02, 0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x15, 0xF5};
  EXPECT_EQ(datagram, expected);
  // packet_build also records the payload length and the checksum in the packet. 15 F5 is the
  // checksum of the plain cell bytes, as PacketChecksum shows.
  EXPECT_EQ(packet.length, 7u);
  EXPECT_EQ(packet.checksum, (Checksum{0x15, 0xF5}));
}

// With no cells the payload is empty: 20 header bytes with length 0 at offset 16, then 42 7E, the
// checksum of zero bytes. The key 1..8 has nothing to rotate.
TEST(PacketBuild, EmptyListGivesHeaderAndChecksumOfNothing) {
  Packet packet;
  packet.command = 5;
  packet.subcode = 2;
  const Bytes datagram = built(packet, Key{1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(datagram.size(), 22u);
  EXPECT_EQ(datagram[20], 0x42);
  EXPECT_EQ(datagram[21], 0x7E);
  EXPECT_EQ(datagram[16], 0);
}

TEST(PacketBuild, ScramblesWithTheKeyArgumentAndLeavesTheKeyFieldAlone) {
  // The key field of the packet goes out as it stands (zero in replies); the payload is scrambled
  // with the request's key, here r = 3 for every byte.
  Packet packet;
  packet.command = 2;
  packet.subcode = 4;
  const std::uint8_t one = 1;
  packet.cells = cell_append(nullptr, 0, 1, 1, &one);
  const Key key{3, 3, 3, 3, 3, 3, 3, 3};
  const Bytes datagram = built(packet, key);
  cell_list_free(packet.cells);
  ASSERT_EQ(datagram.size(), 29u);
  EXPECT_EQ(Bytes(datagram.begin() + 8, datagram.begin() + 16), Bytes(8, 0));
  // 00 01 01 00 00 00 01 rotated right by 3: 00 20 20 00 00 00 20.
  EXPECT_EQ(Bytes(datagram.begin() + 20, datagram.begin() + 27),
            (Bytes{0x00, 0x20, 0x20, 0x00, 0x00, 0x00, 0x20}));
  // The checksum is taken over the payload as it stands on the wire, after rotation, not over the
  // plain cell.
  const std::uint8_t* sum = packet_checksum(std::span(datagram.data() + 20, 7));
  EXPECT_EQ(datagram[27], sum[0]);
  EXPECT_EQ(datagram[28], sum[1]);
}

TEST(PacketBuild, NullPacketAndOversizedCells) {
  std::uint32_t length = 77;
  EXPECT_EQ(packet_build(nullptr, Key{}, &length), nullptr);

  // 1002 payload bytes fit exactly (a 1024-byte datagram); one more byte builds nothing.
  for (const std::uint32_t value_length : {996u, 997u}) {
    Packet packet;
    const Bytes value(value_length, 0xAB);
    packet.cells = cell_append(nullptr, 9, 9, value_length, value.data());
    test::capture_start();
    const std::uint8_t* datagram = packet_build(&packet, Key{}, &length);
    const std::string out = test::capture_stdout();
    cell_list_free(packet.cells);
    // 996 value bytes plus a 6-byte cell header give 1002 payload bytes, and 20 + 1002 + 2 = 1024
    // in all, with nothing printed. At 997 the build prints its refusal and returns null.
    if (value_length == 996) {
      ASSERT_NE(datagram, nullptr);
      EXPECT_EQ(length, 1024u);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(datagram, nullptr);
      EXPECT_EQ(out, "reply cells do not fit in 1002 bytes, reply not built\n");
    }
  }
}

TEST(PacketChecksum, LastTwoDigestBytes) {
  // Empty input gives 42 7E, the bytes that end an empty datagram. packet_checksum returns a
  // pointer, and only its first two bytes are compared.
  EXPECT_EQ(Bytes(packet_checksum({}), packet_checksum({}) + 2), (Bytes{0x42, 0x7E}));
  const Bytes cell = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01};
  const std::uint8_t* sum = packet_checksum(cell);
  EXPECT_EQ(Bytes(sum, sum + 2), (Bytes{0x15, 0xF5}));
}

TEST(PacketScramble, RotationExamples) {
  struct Case {
    std::uint8_t key_byte;
    std::uint8_t plain;
    std::uint8_t wire;
  };
  // Only the low three bits of a key byte count, so 0x0B acts as 3 and 8 as 0. Worked: 0x81
  // rotated right by 1 is 0xC0, 0x01 by 7 is 0x02, and 0xA5 by 4 is 0x5A.
  const Case cases[] = {
      {3, 0x01, 0x20},    {1, 0x81, 0xC0}, {0, 0x5A, 0x5A}, {8, 0x5A, 0x5A},
      {0x0B, 0x01, 0x20}, {7, 0x01, 0x02}, {4, 0xA5, 0x5A},
  };
  for (const Case& c : cases) {
    Key key{};
    key[0] = c.key_byte;
    std::uint8_t byte = c.plain;
    packet_scramble(key, std::span(&byte, 1));
    EXPECT_EQ(byte, c.wire) << "key byte " << int(c.key_byte);
    packet_unscramble(key, std::span(&byte, 1));
    EXPECT_EQ(byte, c.plain) << "key byte " << int(c.key_byte);
  }
}

// Payload byte i uses key byte i mod 8: 0x01 rotated right by 1 to 7 gives 80 down to 02, key byte
// 0 leaves 01, and byte 16 uses key[0] again to give 80.
TEST(PacketScramble, KeyBytesRepeatEveryEightPayloadBytes) {
  const Key key{1, 2, 3, 4, 5, 6, 7, 0};
  Bytes data(17, 0x01);
  packet_scramble(key, data);
  const Bytes expected = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80,
                          0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80};
  EXPECT_EQ(data, expected);
}

TEST(PacketScramble, RoundTripForEveryKeyByteAndEveryValue) {
  std::vector<std::uint8_t> all(256);
  for (int b = 0; b < 256; ++b) {
    all[b] = static_cast<std::uint8_t>(b);
  }
  for (int k = 0; k < 256; ++k) {
    Key key;
    key.fill(static_cast<std::uint8_t>(k));
    Bytes data = all;
    packet_scramble(key, data);
    // Key bytes whose low three bits are zero (0, 8, 16 and so on) rotate by nothing, so only the
    // other key bytes must change the 256-byte input.
    if ((k & 7) != 0) {
      EXPECT_NE(data, all) << "key byte " << k;
    }
    packet_unscramble(key, data);
    ASSERT_EQ(data, all) << "key byte " << k;
  }
  // Key bytes 0x08 and 0x00 act alike: both leave the payload as it is.
  Key eight;
  eight.fill(8);
  Bytes data = all;
  packet_scramble(eight, data);
  EXPECT_EQ(data, all);
}

// The scrambling works on many bytes at once; each byte must still come out as the per-byte
// rotation says, at every position of a word, for payloads of every length up to past two words.
TEST(PacketScramble, MatchesTheByteByByteRotationForRandomKeysAndLengths) {
  test::SeededRandom random;
  for (int round = 0; round < 200; ++round) {
    Key key;
    random.fill(key);
    const Bytes plain = random.bytes(random.below(70));
    Bytes expected = plain;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // r runs from 0 to 7. At 0, the left shift by 8 moves b above the low byte and the mask
      // removes it, leaving b.
      const unsigned r = key[i % 8] & 7u;
      const unsigned b = expected[i];
      expected[i] = static_cast<std::uint8_t>(((b >> r) | (b << (8 - r))) & 0xFF);
    }
    Bytes data = plain;
    packet_scramble(key, data);
    ASSERT_EQ(data, expected) << "length " << plain.size();
    packet_unscramble(key, data);
    ASSERT_EQ(data, plain) << "length " << plain.size();
  }
}

TEST(PacketBuild, StartupAnnouncementLayoutThroughTheCodec) {
  // The announcement's two cells for MAC 02:00:00:10:20:30 and 192.168.1.100.
  Packet packet;
  packet.command = 1;
  packet.subcode = 7;
  const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
  const std::uint8_t ip[4] = {0xC0, 0xA8, 0x01, 0x64};
  packet.cells = cell_append(nullptr, 1, 1, 6, mac);
  packet.cells = cell_append(packet.cells, 1, 2, 4, ip);
  const Bytes datagram = built(packet, Key{});
  cell_list_free(packet.cells);
  // Cells of 6 + 6 and 6 + 4 bytes make a 22-byte payload, so the datagram is 20 + 22 + 2 = 44
  // bytes and 22 sits at offset 16. The zero key leaves the payload plain, so its checksum is
  // taken directly.
  ASSERT_EQ(datagram.size(), 44u);
  const Bytes payload = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x20,
                         0x30, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x64};
  EXPECT_EQ(Bytes(datagram.begin() + 20, datagram.begin() + 42), payload);
  EXPECT_EQ(Bytes(datagram.begin(), datagram.begin() + 20),
            (Bytes{1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0}));
  const std::uint8_t* sum = packet_checksum(payload);
  EXPECT_EQ(Bytes(datagram.begin() + 42, datagram.end()), Bytes(sum, sum + 2));
}

// Values stay at 50 bytes or less (below 51), so the 50-byte cut of parsed cells never shortens
// them. Each round has 1 to 6 cells.
TEST(PacketBuild, RoundTripThroughReceiveWithRandomKeys) {
  // A request built with a key and validated with the same key yields the same cells.
  test::SeededRandom random;
  const Address mac = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
  for (int round = 0; round < 50; ++round) {
    Key key;
    random.fill(key);
    key[0] |= 1;  // never all zero
    Packet packet;
    packet.command = 5;
    packet.subcode = 1;
    packet.address = mac;
    packet.key = key;
    std::vector<Bytes> values;
    for (int i = 0; i < 1 + round % 6; ++i) {
      const Bytes value = random.bytes(random.below(51));
      packet.cells = cell_append(packet.cells, static_cast<std::uint8_t>(i), 7,
                                 static_cast<std::uint32_t>(value.size()), value.data());
      values.push_back(value);
    }
    const Bytes datagram = built(packet, key);
    cell_list_free(packet.cells);
    // packet_receive is given the address the request was built with. It must yield the header's
    // key along with the unscrambled cells.
    Packet* received = packet_receive(datagram, &mac);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->key, key);
    const PacketCell* cell = received->cells;
    for (const Bytes& value : values) {
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(Bytes(cell->value, cell->value + cell->length), value);
      cell = cell->next;
    }
    // The received list must end exactly after the last built cell.
    EXPECT_EQ(cell, nullptr);
    cell_list_free(received->cells);
  }
}

}  // namespace
}  // namespace vesk::protocol
