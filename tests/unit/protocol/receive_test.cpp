// Validation of received datagrams: the length test, the address and key of non-discovery
// requests, the checksum, and the messages of each drop.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "support/capture.h"

namespace vesk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The address handed to packet_receive as the receiver's own; non-discovery requests naming
// another address are dropped.
const Address kMac = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
const Key kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A request as the setup utility sends it: header, payload scrambled with the key, checksum.
Bytes request(std::uint8_t command, std::uint8_t subcode, const Address& address, const Key& key,
              const Bytes& plain_payload) {
  Bytes payload = plain_payload;
  packet_scramble(key, payload);
  // The checksum is taken over the scrambled payload, so it covers the bytes as they travel, not
  // the plain ones.
  const std::uint8_t* sum = packet_checksum(payload);
  // The datagram is assembled in a fixed buffer and then cut to header plus payload plus the two
  // checksum bytes.
  std::array<std::uint8_t, 2048> buffer{};
  buffer[0] = command;
  buffer[1] = subcode;
  std::copy(address.begin(), address.end(), buffer.begin() + 2);
  std::copy(key.begin(), key.end(), buffer.begin() + 8);
  // Bytes 16 to 19 carry the payload length little-endian; the address fills bytes 2 to 7 and the
  // key bytes 8 to 15.
  store_u32le(buffer.data() + 16, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), buffer.begin() + kHeaderSize);
  buffer[kHeaderSize + payload.size()] = sum[0];
  buffer[kHeaderSize + payload.size() + 1] = sum[1];
  const Bytes datagram(
      buffer.begin(),
      buffer.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + payload.size() + kChecksumSize));
  return datagram;
}

// One cell whose text reads back as "admin" in the accepted-request test.
const Bytes kUserCell = {3, 0, 5, 0, 0, 0, 'a', 'd', 'm', 'i', 'n'};

struct Outcome {
  bool accepted;
  std::string out;
};

// A null mac stands for an address that could not be read; the cells of an accepted packet are
// freed here so the table loop leaks nothing.
Outcome receive(const Bytes& datagram, const Address* mac = &kMac) {
  test::capture_start();
  Packet* packet = packet_receive(datagram, mac);
  Outcome outcome{packet != nullptr, test::capture_stdout()};
  if (packet != nullptr) {
    cell_list_free(packet->cells);
  }
  return outcome;
}

TEST(PacketReceive, ValidationTable) {
  Bytes zero_key_mac = request(5, 1, kMac, Key{}, kUserCell);
  // Only the key's last byte is set, and this request is still accepted.
  Bytes one_key_byte = request(5, 1, kMac, Key{0, 0, 0, 0, 0, 0, 0, 8}, kUserCell);
  Bytes wrong_mac = request(5, 1, {0x02, 0x00, 0x00, 0x10, 0x20, 0x31}, kKey, kUserCell);
  Bytes good = request(5, 1, kMac, kKey, kUserCell);
  Bytes bad_sum = good;
  bad_sum.at(bad_sum.size() - 1) ^= 1;
  Bytes no_sum = good;
  // Dropping both checksum bytes yields the checksum message rather than the length message.
  no_sum.resize(no_sum.size() - 2);
  Bytes long_claim = request(2, 1, kMac, kKey, Bytes(100, 0));
  // 20 + 100 + 2 = 122 bytes cut to 110, fewer than the 120 the header and declared length need,
  // so the length test drops it.
  long_claim.resize(110);
  // Twenty zero bytes with command 1 and subcode 1 form a header-only discovery request of length
  // 0, with no checksum bytes.
  Bytes discovery(20, 0);
  discovery[0] = 1;
  discovery[1] = 1;
  Bytes discovery_reply = discovery;
  discovery_reply[1] = 2;
  Bytes server_header = discovery;
  server_header[0] = 2;
  // A discovery request's key is ignored: its payload is taken as unscrambled.
  Bytes discovery_plain = request(1, 1, {}, Key{}, kUserCell);
  // Writing the key into bytes 8 to 15 after the datagram is built leaves the checksum valid,
  // since it covers only the payload.
  std::copy(kKey.begin(), kKey.end(), discovery_plain.begin() + 8);

  struct Case {
    const char* name;
    Bytes datagram;
    bool accepted;
    const char* out;
  };
  // An empty expected output means the drop prints nothing.
  const Case cases[] = {
      {"empty datagram", {}, false, "Data format error!!\n"},
      {"19 bytes", Bytes(19, 0), false, "Data format error!!\n"},
      {"bare discovery request", discovery, true, ""},
      {"bare discovery reply", discovery_reply, true, ""},
      {"command 2 with zero address", server_header, false, ""},
      {"right address, zero key", zero_key_mac, false, ""},
      {"one key byte set", one_key_byte, true, ""},
      {"wrong address", wrong_mac, false, ""},
      {"valid request", good, true, ""},
      {"bad checksum", bad_sum, false, "Data format Error!! \n"},
      {"checksum bytes missing", no_sum, false, "Data format Error!! \n"},
      {"length 100 in 110 bytes", long_claim, false, "Data format error!!\n"},
      {"discovery with key and plain payload", discovery_plain, true, ""},
  };
  for (const Case& c : cases) {
    const Outcome outcome = receive(c.datagram);
    EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    EXPECT_EQ(outcome.out, c.out) << c.name;
  }
}

TEST(PacketReceive, AcceptedRequestCarriesHeaderAndCells) {
  // The packet's length is that of the unscrambled cell bytes, and the key is kept as sent.
  Packet* packet = packet_receive(request(5, 1, kMac, kKey, kUserCell), &kMac);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->command, 5);
  EXPECT_EQ(packet->subcode, 1);
  EXPECT_EQ(packet->key, kKey);
  EXPECT_EQ(packet->length, kUserCell.size());
  ASSERT_NE(packet->cells, nullptr);
  EXPECT_STREQ(packet->cells->text(), "admin");
  EXPECT_EQ(packet->cells->next, nullptr);
  cell_list_free(packet->cells);
}

TEST(PacketReceive, DiscoveryKeyIsClearedAndEmptyPayloadHasNoCells) {
  Bytes discovery(20, 0);
  discovery[0] = 1;
  discovery[1] = 1;
  std::copy(kKey.begin(), kKey.end(), discovery.begin() + 8);
  // Discovery needs no readable address, and its key comes back cleared.
  Packet* packet = packet_receive(discovery, nullptr);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->key, Key{});
  EXPECT_EQ(packet->cells, nullptr);

  // A discovery payload is read as it stands, whatever key the header names.
  Bytes keyed = request(1, 1, {}, Key{}, kUserCell);
  std::copy(kKey.begin(), kKey.end(), keyed.begin() + 8);
  packet = packet_receive(keyed, nullptr);
  ASSERT_NE(packet, nullptr);
  ASSERT_NE(packet->cells, nullptr);
  EXPECT_STREQ(packet->cells->text(), "admin");
  cell_list_free(packet->cells);
}

// With no readable address, only discovery passes.
TEST(PacketReceive, UnreadableMacDropsEveryRequestButDiscovery) {
  EXPECT_FALSE(receive(request(2, 1, kMac, kKey, kUserCell), nullptr).accepted);
  EXPECT_TRUE(receive(request(1, 1, kMac, Key{}, kUserCell), nullptr).accepted);
}

TEST(PacketReceive, DeclaredLengthBeyondThePayloadBuffer) {
  // Only a caller handing over more than 1044 bytes can get past the length test with a length
  // above 1024; nothing is read beyond the 1024-byte payload buffer.
  for (const std::uint32_t declared : {1024u, 1025u, 4000u}) {
    // 20 header bytes plus the declared payload plus 2 checksum bytes, so every declared length
    // here passes the length test; a declared 1025 gives 1047 bytes.
    Bytes datagram(declared + 22, 0);
    datagram[0] = 1;
    datagram[1] = 1;
    store_u32le(datagram.data() + 16, declared);
    // Command 1 is discovery, so the zero payload stays unscrambled and its checksum is taken as
    // it stands.
    const std::uint8_t* sum = packet_checksum(std::span(datagram.data() + 20, declared));
    datagram[20 + declared] = sum[0];
    datagram[21 + declared] = sum[1];
    const Outcome outcome = receive(datagram);
    if (declared == 1024) {
      EXPECT_TRUE(outcome.accepted);
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_FALSE(outcome.accepted) << declared;
      EXPECT_EQ(outcome.out, "warning ..... over buffer 1024\n") << declared;
    }
  }
}

TEST(PacketReceive, LengthNearTwoToThe32DoesNotWrap) {
  Bytes datagram(40, 0);
  datagram[0] = 1;
  datagram[1] = 1;
  // 20 + 0xFFFFFFF0 + 2 is 4294967302, which in 32 bits would wrap to 6 and fit into 40 bytes; the
  // expected format error shows the sum is not taken in 32 bits.
  store_u32le(datagram.data() + 16, 0xFFFFFFF0u);
  const Outcome outcome = receive(datagram);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_EQ(outcome.out, "Data format error!!\n");
}

}  // namespace
}  // namespace vesk::protocol
