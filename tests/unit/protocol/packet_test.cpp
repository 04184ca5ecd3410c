// The datagram codec against worked examples: layout, checksum, scrambling, validation.
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::protocol {
namespace {

TEST(PacketBuild, WorkedExampleDatagram) {
  // One cell (0,1) = 01 for a requester at 192.168.1.10, all-zero key: 29 bytes ending 15 F5.
  Packet packet;
  packet.command = 2;
  packet.subcode = 2;
  packet.address = {0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00};
  const std::uint8_t one = 1;
  packet.cells = cell_append(nullptr, 0, 1, 1, &one);
  const Key key{};
  std::uint32_t length = 0;
  const std::uint8_t* datagram = packet_build(&packet, key, &length);
  cell_list_free(packet.cells);
  ASSERT_NE(datagram, nullptr);
  const std::vector<std::uint8_t> expected = {
      0x02, 0x02, 0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x15, 0xF5};
  EXPECT_EQ(std::vector<std::uint8_t>(datagram, datagram + length), expected);
}

}  // namespace
}  // namespace vesk::protocol
