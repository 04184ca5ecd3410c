// The discovery reply's and the announcement's datagrams, built from a record as get_interface_info
// leaves it (its identity texts read by the real readers from a fixture tree). The interface
// look-ups themselves need a real interface and are covered end to end.
#include "handlers/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"
#include "sysinfo/identity.h"
#include "sysinfo/interface_info.h"
#include "sysinfo/resolver.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

// The fake platform answers this pipeline with the text handed to profile_record, and the record's
// address mode follows the first character of that answer.
constexpr const char* kModeCommand = "ps | grep [u]dhcpc | wc -l";

class DiscoveryTest : public vesk::test::FakePlatformTest {
 protected:
  // The record as get_interface_info fills it for the fixture tree, addresses set by hand.
  sysinfo::InterfaceInfo profile_record(const char* dhcp_clients) {
    fake().on_command(kModeCommand, {dhcp_clients, nullptr});
    // The hostname reader runs this command and then reads the file; the callback writes the file
    // as the command runs. The expected cell is "nas-one" without its newline, while the serial
    // number keeps its newline.
    fake().on_command("hostname > /tmp/hostname",
                      {"", [] { fake().write_file("/tmp/hostname", "nas-one\n"); }});
    // Value-initialised, so every text field starts as an empty string and every number starts at
    // zero.
    sysinfo::InterfaceInfo info{};
    // One scratch buffer is shared by every reader and zero-filled before each use, so a short
    // text never carries the tail of a longer text read before it.
    std::array<char, 200> work{};
    // Copies a reader's text into a field only when the reader returns 0. A failing reader leaves
    // the field empty, and EmptyTextsKeepTheirCells relies on this.
    auto read = [&work](auto reader, char* field, std::size_t size) {
      work.fill('\0');
      if (reader(std::span<char>(work)) == 0) {
        // Cut to the field, as get_interface_info does.
        const std::size_t length = std::min(std::strlen(work.data()), size - 1);
        std::memcpy(field, work.data(), length);
        field[length] = '\0';
      }
    };
    read(sysinfo::get_model_type, info.model_type, sizeof info.model_type);
    read(sysinfo::get_hostname, info.host_name, sizeof info.host_name);
    read(sysinfo::get_serial_number, info.serial_number, sizeof info.serial_number);
    read(sysinfo::get_system_version, info.firmware_version, sizeof info.firmware_version);
    work.fill('\0');
    sysinfo::get_dns_servers(work, "eth0");
    // Unlike the readers above, the DNS text is copied whatever get_dns_servers returns. snprintf
    // with "%s" cuts the text to the field and always terminates it.
    std::snprintf(info.dns_servers, sizeof info.dns_servers, "%s", work.data());
    work.fill('\0');
    sysinfo::get_net_mode(work);
    // Only a leading '1' gives mode 1. The answers "0\n", empty text or anything else give 0.
    info.address_mode = work[0] == '1' ? 1 : 0;
    // Set by hand; it appears in the reply as cell (2,9).
    info.disk_present = 1;
    const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
    std::memcpy(info.mac, mac, sizeof mac);
    // The addresses are placed straight into the record. The address and netmask texts given to
    // build are separate and become cells (1,10) and (1,11).
    info.ip = {192, 0, 2, 10};
    info.gateway = {192, 0, 2, 1};
    info.netmask = {255, 255, 255, 0};
    info.broadcast = {192, 0, 2, 255};
    return info;
  }

  // Builds through build_discovery_from_record with command 1 and subcode 2, then decodes with the
  // same key the builder scrambled with.
  test::Reply build(const sysinfo::InterfaceInfo& info, const char* address_text,
                    const char* netmask_text, const protocol::Key& key) {
    std::uint32_t length = 0;
    // Captures what the builder prints so that it stays out of the test log. The captured text is
    // not checked here.
    vesk::test::capture_start();
    const std::uint8_t* datagram = build_discovery_from_record(
        info, {"eth0", 1, 2, test::kRequester, key}, {address_text, netmask_text}, &length);
    vesk::test::capture_stdout();
    return test::decode(datagram, length, key);
  }
};

// The sixteen cells come in a fixed order: group 2's identity texts first, then group 1's
// interface values. The vector compares them position by position, so the order is part of what is
// tested.
TEST_F(DiscoveryTest, SixteenCellsInOrderFromTheProfile) {
  fake().load_tree("handlers/identity");
  const auto info = profile_record("1\n");
  // The request's key (zero for a real discovery request) scrambles the payload.
  const test::Reply reply = build(info, "192.0.2.10", "255.255.255.0", test::kKey);

  // The header echoes the frame's command and subcode, the requester's address and the request's
  // key.
  EXPECT_EQ(reply.header.command, 1);
  EXPECT_EQ(reply.header.subcode, 2);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.header.key, test::kKey);
  const std::vector<Cell> expected = {
      {2, 0, "NS-K330"},
      {2, 1, "nas-one"},
      {2, 2, "1.2.3.R10"},
      {2, 3, "SN-0042-77\n"},  // the serial number file's newline stays
      {2, 9, byte(1)},
      {1, 0, byte(1)},  // one DHCP client runs
      {1, 1, bytes({0x02, 0x00, 0x00, 0x10, 0x20, 0x30})},
      {1, 2, bytes({192, 0, 2, 10})},
      {1, 3, bytes({192, 0, 2, 1})},
      {1, 4, bytes({255, 255, 255, 0})},
      {1, 5, bytes({192, 0, 2, 255})},
      {1, 6, "192.0.2.53\r\n192.0.2.54"},
      {1, 8, "eth0"},
      {1, 9, "Vantor"},
      {1, 10, bytes({192, 0, 2, 10})},
      {1, 11, bytes({255, 255, 255, 0})},
  };
  EXPECT_EQ(reply.cells, expected);
}

TEST_F(DiscoveryTest, EmptyTextsKeepTheirCells) {
  // No manifest, no serial number, no version, no resolver file, no DHCP client.
  const auto info = profile_record("0\n");
  const test::Reply reply = build(info, "192.0.2.10", "255.255.255.0", protocol::Key{});
  // Empty texts do not drop cells. The reply still has sixteen, so the indices below are positions
  // in the same order as the first test: 0 is (2,0) and 13 is (1,9).
  ASSERT_EQ(reply.cells.size(), 16U);
  const std::pair<std::size_t, Cell> checks[] = {
      {0, {2, 0, ""}},      {2, {2, 2, ""}},  {3, {2, 3, ""}},
      {5, {1, 0, byte(0)}}, {11, {1, 6, ""}}, {13, {1, 9, ""}},
  };
  for (const auto& [index, cell] : checks) {
    // The message prints a 1-based cell number, so index 13 reports as "cell 14".
    EXPECT_EQ(reply.cells[index], cell) << "cell " << index + 1;
  }
}

TEST_F(DiscoveryTest, FailedRepeatedLookUpGivesZeroBytes) {
  const auto info = profile_record("0\n");
  // With no address or netmask text, the last two cells still appear, each holding four zero
  // bytes.
  const test::Reply reply = build(info, nullptr, nullptr, protocol::Key{});
  ASSERT_EQ(reply.cells.size(), 16U);
  EXPECT_EQ(reply.cells[14], (Cell{1, 10, bytes({0, 0, 0, 0})}));
  EXPECT_EQ(reply.cells[15], (Cell{1, 11, bytes({0, 0, 0, 0})}));
}

// Layout: a 20-byte header, a 22-byte payload and a 2-byte checksum, which add up to 44. The
// payload is only two cells, the MAC (6 + 6 bytes) and the IP (6 + 4 bytes). The host name set
// below does not appear.
TEST_F(DiscoveryTest, AnnouncementIsAlways44Bytes) {
  sysinfo::InterfaceInfo info{};
  const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
  std::memcpy(info.mac, mac, sizeof mac);
  info.ip = {192, 168, 1, 100};
  std::snprintf(info.host_name, sizeof info.host_name, "ignored");
  std::uint32_t length = 0;
  const std::uint8_t* datagram = build_announcement_from_record(info, &length);
  ASSERT_NE(datagram, nullptr);
  ASSERT_EQ(length, 44U);
  const std::string header(reinterpret_cast<const char*>(datagram), 20);
  // Only bytes 0, 1 and 16 are set: 1 and 7 lead, and byte 16 holds the payload length 22. No key
  // is written.
  EXPECT_EQ(header, bytes({1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0}));
  const std::string payload(reinterpret_cast<const char*>(datagram) + 20, 22);
  // Each cell is a group byte, an item byte, a four-byte length with its low byte first, and then
  // the value. The payload is compared unscrambled.
  EXPECT_EQ(payload, bytes({0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x10, 0x20,
                            0x30, 0x01, 0x02, 0x04, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x01, 0x64}));
  // The checksum covers only the 22 payload bytes, and its two bytes end the datagram at offsets
  // 42 and 43.
  const std::uint8_t* checksum =
      protocol::packet_checksum(std::span<const std::uint8_t>(datagram + 20, 22));
  EXPECT_EQ(datagram[42], checksum[0]);
  EXPECT_EQ(datagram[43], checksum[1]);
}

TEST_F(DiscoveryTest, DatagramOver1024BytesIsNeverBuilt) {
  struct Case {
    std::uint32_t value_size;
    bool built;
  };
  // One cell of 6 + n bytes: a payload of 1002 bytes makes a 1024-byte datagram, one more byte is
  // too many; a payload over the 1024-byte buffer itself is refused the same way.
  const Case cases[] = {{996, true}, {997, false}, {1500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value_size);
    protocol::Packet header;
    header.command = 1;
    header.subcode = 2;
    const std::string value(c.value_size, 'v');
    header.cells = protocol::cell_append(nullptr, 2, 0, c.value_size, value.data());
    std::array<std::uint8_t, protocol::kDatagramMax> out;
    out.fill(0xAA);
    std::uint32_t length = 0;
    vesk::test::capture_start();
    // On success the datagram is written into out and its data pointer is returned. On refusal the
    // function returns null, sets length to 0 and prints the warning.
    const std::uint8_t* datagram = assemble_datagram(header, test::kKey, out, &length);
    const std::string printed = vesk::test::capture_stdout();
    // Freed before any ASSERT, so a failed check that returns early cannot leave the cell list
    // allocated.
    protocol::cell_list_free(header.cells);
    if (c.built) {
      ASSERT_EQ(datagram, out.data());
      EXPECT_EQ(length, 1024U);
      EXPECT_EQ(printed, "");
      const test::Reply reply = test::decode(datagram, length, test::kKey);
      ASSERT_EQ(reply.cells.size(), 1U);
      EXPECT_EQ(reply.cells[0].value, value);
    } else {
      EXPECT_EQ(datagram, nullptr);
      EXPECT_EQ(length, 0U);
      EXPECT_EQ(printed, "warning ..... over buffer 1024\n");
    }
  }
}

// A null interface name makes both builders return null before any command runs, so no interface
// look-up is even attempted.
TEST_F(DiscoveryTest, NullInterfaceNameBuildsNothing) {
  std::uint32_t length = 0;
  EXPECT_EQ(build_discovery_reply({.ifname = nullptr,
                                   .command = 1,
                                   .subcode = 2,
                                   .requester = test::kRequester,
                                   .key = test::kKey},
                                  &length),
            nullptr);
  EXPECT_EQ(build_startup_announcement(nullptr, &length), nullptr);
  EXPECT_TRUE(fake().commands().empty());
}

}  // namespace
}  // namespace vesk::handlers
