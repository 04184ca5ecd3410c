// Request datagrams: what the appliance's own validator makes of them, and the exact cells of
// each request kind.
#include "setup/requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/packet.h"

namespace vesk::setup {
namespace {

// build_request copies this MAC into header bytes 2 to 7. packet_receive drops a datagram that
// names another MAC.
const Address kTarget = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
// Expected verbatim at header bytes 8 to 15 of every built request.
const Key kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

using Cells = std::vector<std::pair<std::pair<int, int>, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> bytes(const std::string& text) {
  // Text as raw bytes with no terminating zero, the form text values take in the expected cells.
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Reduces request cells to ((group, item), value) pairs, so they compare directly with what the
// appliance's parser returns.
Cells plain(const std::vector<RequestCell>& cells) {
  Cells out;
  for (const RequestCell& cell : cells) {
    out.push_back({{cell.group, cell.item}, cell.value});
  }
  return out;
}

// The request as the appliance's receive path sees it: validated against its MAC address and
// unscrambled with the key from the header.
Cells received_by_appliance(const std::vector<std::uint8_t>& datagram, const Address& mac) {
  // packet_receive returns null when it drops the datagram; otherwise its cells form a list linked
  // through next.
  protocol::Packet* packet = protocol::packet_receive(datagram, &mac);
  if (packet == nullptr) {
    ADD_FAILURE() << "the appliance drops the request";
    return {};
  }
  Cells out;
  for (const protocol::PacketCell* cell = packet->cells; cell != nullptr; cell = cell->next) {
    out.push_back({{cell->group, cell->item},
                   std::vector<std::uint8_t>(cell->value, cell->value + cell->length)});
  }
  // The values are copied out before the list is freed, so the returned pairs own their bytes.
  protocol::cell_list_free(packet->cells);
  return out;
}

// Static settings with every optional part: gateway, two DNS servers and a host name.
NetworkSettings full_static_settings() {
  NetworkSettings network;
  network.address = {192, 0, 2, 50};
  network.netmask = {255, 255, 255, 0};
  network.gateway = Ipv4{192, 0, 2, 1};
  // network_cells joins the two servers with CRLF into one (1,6) cell, as the NetworkCells case
  // expects.
  network.dns = {"192.0.2.53", "192.0.2.54"};
  network.host_name = "nas-7";
  return network;
}

TEST(Requests, DiscoveryIsTheBareHeader) {
  std::vector<std::uint8_t> expected(20, 0);
  expected[0] = 1;
  expected[1] = 1;
  EXPECT_EQ(build_discovery_request(), expected);
}

TEST(Requests, AppliancesAcceptEveryKindAndReadTheSameCells) {
  std::string error;
  const NetworkSettings network = full_static_settings();
  const Credentials credentials{"admin", "secret"};
  // The empty list checks that a header-only request is also accepted. account_cells and
  // network_cells are dereferenced directly because these inputs are within their limits.
  const std::vector<std::vector<RequestCell>> kinds = {
      {},
      *network_cells(network, error),
      time_cells({2024, 3, 15, 9, 30, 5}, {1, 0, 1, 0}),
      raid_cells('J'),
      *account_cells("first", "second", error),
      maintenance_cells(MaintenanceFunction::kFormat, credentials),
      factory_mac_cells({0x02, 0, 0, 0xAB, 0xCD, 0xEF}, credentials),
  };
  for (const auto& cells : kinds) {
    const auto datagram = build_request(2, 3, kTarget, kKey, cells);
    ASSERT_GE(datagram.size(), 20u);
    EXPECT_TRUE(std::equal(kTarget.begin(), kTarget.end(), datagram.begin() + 2));
    EXPECT_TRUE(std::equal(kKey.begin(), kKey.end(), datagram.begin() + 8));
    // The appliance must read back exactly the cells sent, in the same order, after unscrambling
    // them with the key from the header.
    EXPECT_EQ(received_by_appliance(datagram, kTarget), plain(cells));
  }
}

TEST(Requests, AnotherAppliancesMacIsDroppedByTheAppliance) {
  const auto datagram = build_request(2, 1, kTarget, kKey, raid_cells('1'));
  const Address other = {0x02, 0x00, 0x00, 0x10, 0x20, 0x31};
  // Differs from kTarget only in its last byte, and that is enough for the datagram to be dropped.
  EXPECT_EQ(protocol::packet_receive(datagram, &other), nullptr);
}

TEST(Requests, RandomKeysAreNeverZeroAndDiffer) {
  const Key first = random_key();
  const Key second = random_key();
  EXPECT_FALSE(std::all_of(first.begin(), first.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_NE(first, second);  // equal by chance once in 2^64
}

TEST(Requests, NetworkCells) {
  const NetworkSettings fixed = full_static_settings();
  // Applying a static address at once turns (0,0) from 1 into 5. Because gateway, DNS and host
  // name are removed, their cells are left out.
  NetworkSettings now = fixed;
  now.now = true;
  now.gateway.reset();
  now.dns.clear();
  now.host_name.clear();
  // With DHCP there are no address or netmask cells, and (1,0) becomes 1.
  NetworkSettings dhcp;
  dhcp.dhcp = true;
  dhcp.host_name = "nas-8";
  const struct {
    NetworkSettings settings;
    Cells expected;
  } cases[] = {
      {fixed,
       {{{0, 0}, {1}},
        {{1, 0}, {0}},
        {{1, 2}, {192, 0, 2, 50}},
        {{1, 4}, {255, 255, 255, 0}},
        {{1, 3}, {192, 0, 2, 1}},
        {{1, 6}, bytes("192.0.2.53\r\n192.0.2.54")},
        {{2, 1}, bytes("nas-7")}}},
      {now,
       {{{0, 0}, {5}}, {{1, 0}, {0}}, {{1, 2}, {192, 0, 2, 50}}, {{1, 4}, {255, 255, 255, 0}}}},
      {dhcp, {{{0, 0}, {1}}, {{1, 0}, {1}}, {{2, 1}, bytes("nas-8")}}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto cells = network_cells(c.settings, error);
    ASSERT_TRUE(cells) << error;
    // Whole ordered lists are compared, so cell order is part of the contract; for example, the
    // gateway cell (1,3) follows the netmask cell (1,4).
    EXPECT_EQ(plain(*cells), c.expected);
  }
}

TEST(Requests, NetworkValuesTheApplianceWouldCutOrMisapplyAreRefused) {
  NetworkSettings dhcp_now;
  dhcp_now.dhcp = true;
  dhcp_now.now = true;  // would apply 0.0.0.0 at once
  NetworkSettings long_name;
  long_name.host_name = std::string(20, 'n');  // the field holds 19 characters
  NetworkSettings many_dns;
  many_dns.dns = {"192.0.20.101", "192.0.20.102", "192.0.20.103", "192.0.20.104"};  // 54 bytes
  // Each refusal must also leave a non-empty error text for the caller to show.
  for (const NetworkSettings& settings : {dhcp_now, long_name, many_dns}) {
    std::string error;
    EXPECT_FALSE(network_cells(settings, error));
    EXPECT_FALSE(error.empty());
  }
  NetworkSettings longest;
  longest.host_name = std::string(19, 'n');
  // Four 11-character addresses joined by three 2-byte CRLF separators take 4×11 + 3×2 = 50 bytes.
  // The 12-character ones above take 54. With the 19-character name, both limits are inclusive.
  longest.dns = {"192.0.2.101", "192.0.2.102", "192.0.2.103", "192.0.2.104"};  // exactly 50
  std::string error;
  EXPECT_TRUE(network_cells(longest, error)) << error;
}

TEST(Requests, TimeCellCarriesYearLittleEndianThenFields) {
  const auto cells = time_cells({2024, 3, 15, 9, 30, 5}, {1, 1, 0, 1});
  // 2024 is 0x07E8, so the (2,5) value starts E8 07, low byte first, then the other five fields in
  // order and a zero byte. The four flags become cells (6,0) to (9,0) in order.
  EXPECT_EQ(plain(cells), (Cells{{{0, 0}, {2}},
                                 {{2, 5}, {0xE8, 0x07, 3, 15, 9, 30, 5, 0}},
                                 {{6, 0}, {1}},
                                 {{7, 0}, {1}},
                                 {{8, 0}, {0}},
                                 {{9, 0}, {1}}}));
}

TEST(Requests, SubFunctionsAndMaintenanceCodesAreNumbersNotDigits) {
  const Credentials credentials{"admin", "pw"};
  const struct {
    MaintenanceFunction function;
    std::uint8_t code;
  } cases[] = {{MaintenanceFunction::kFormat, 1},
               {MaintenanceFunction::kInstall, 2},
               {MaintenanceFunction::kClearMarker, 3},
               {MaintenanceFunction::kSelfUpdate, 4}};
  for (const auto& c : cases) {
    // The maintenance function is sent as one byte holding its code, after the user and password
    // cells.
    EXPECT_EQ(plain(maintenance_cells(c.function, credentials)),
              (Cells{{{3, 0}, bytes("admin")}, {{3, 1}, bytes("pw")}, {{11, 0}, {c.code}}}));
  }
  // The RAID choice goes out as the given character ('0'), while the sub-function (0,0) is the
  // number 3.
  EXPECT_EQ(plain(raid_cells('0')), (Cells{{{0, 0}, {3}}, {{5, 0}, {'0'}}}));
  std::string error;
  EXPECT_EQ(plain(*account_cells("a", "b", error)),
            (Cells{{{0, 0}, {4}}, {{3, 2}, bytes("a")}, {{3, 3}, bytes("b")}}));
  // A 30-character first name exceeds the account field, so no cells are returned.
  EXPECT_FALSE(account_cells(std::string(30, 'a'), "b", error));
}

TEST(Requests, FactoryMacGoesOutInItsCanonicalTextForm) {
  const auto cells = factory_mac_cells({0x02, 0x00, 0x00, 0xab, 0xcd, 0xef}, {"admin", "pw"});
  ASSERT_EQ(cells.size(), 3u);
  // Upper-case hex pairs joined by colons, 17 bytes, in the third cell.
  EXPECT_EQ(plain({cells[2]}), (Cells{{{1, 16}, bytes("02:00:00:AB:CD:EF")}}));
}

TEST(Requests, CredentialsLongerThanTheAppliancesFieldAreRefused) {
  // An empty result means accepted, so 50 characters is the longest password allowed; 51 is
  // refused for either field.
  EXPECT_EQ(check_credentials({"admin", std::string(50, 'p')}), "");
  EXPECT_NE(check_credentials({"admin", std::string(51, 'p')}), "");
  EXPECT_NE(check_credentials({std::string(51, 'u'), "pw"}), "");
}

}  // namespace
}  // namespace vesk::setup
