// Values refused on the PC before they reach an appliance, and the network settings completed
// from what the appliance has now.
#include "setup/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::setup {
namespace {

// One row of the host address table. The refusal text is a piece expected inside
// check_host_address's reason, and an empty refusal means the check must return an empty text.
struct AddressCase {
  const char* name;
  Ipv4 address;
  Ipv4 netmask;
  const char* refusal;  // a piece of the reason; empty: accepted
};

// Googletest calls PrintTo to show a failing parameter, so only the row's name is printed instead
// of the raw bytes of the struct.
void PrintTo(const AddressCase& row, std::ostream* os) {
  *os << row.name;
}

class HostAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(HostAddress, RefusesWhatWouldStrandTheAppliance) {
  const AddressCase& c = GetParam();
  const std::string why = check_host_address(c.address, c.netmask);
  // Reasons are matched by substring so wording around the key phrase may change. An accepted
  // address must give exactly the empty text.
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HostAddress,
    ::testing::Values(
        AddressCase{"OrdinaryHost", {192, 0, 2, 14}, {255, 255, 255, 0}, ""},
        AddressCase{"LastHostOfA24", {192, 0, 2, 254}, {255, 255, 255, 0}, ""},
        AddressCase{"HostOfA30", {192, 0, 2, 5}, {255, 255, 255, 252}, ""},
        AddressCase{"BroadcastOfA24",
                    {192, 0, 2, 255},
                    {255, 255, 255, 0},
                    "is the broadcast address of 192.0.2.0/24"},
        AddressCase{"NetworkOfA24",
                    {192, 0, 2, 0},
                    {255, 255, 255, 0},
                    "is the network address of 192.0.2.0/24"},
        AddressCase{"BroadcastOfA23",
                    {192, 0, 3, 255},
                    {255, 255, 254, 0},
                    "broadcast address of 192.0.2.0/23"},
        // 192.0.3.0 is an ordinary host of a /23.
        AddressCase{"MiddleOfA23", {192, 0, 3, 0}, {255, 255, 254, 0}, ""},
        AddressCase{"NetmaskWithHoles", {192, 0, 2, 14}, {255, 0, 255, 0}, "not contiguous"},
        AddressCase{"NetmaskWithOneStrayBit", {10, 0, 0, 1}, {255, 255, 255, 1}, "not contiguous"},
        AddressCase{"ZeroNetmask", {10, 0, 0, 1}, {0, 0, 0, 0}, "every address"},
        AddressCase{"SlashThirtyOne", {10, 0, 0, 1}, {255, 255, 255, 254}, "no other host"},
        AddressCase{"SlashThirtyTwo", {10, 0, 0, 1}, {255, 255, 255, 255}, "no other host"},
        AddressCase{"ZeroAddress", {0, 0, 0, 0}, {255, 255, 255, 0}, "no host's address"},
        AddressCase{"Loopback", {127, 0, 0, 5}, {255, 0, 0, 0}, "loopback"},
        AddressCase{"Multicast", {224, 0, 0, 5}, {255, 255, 255, 0}, "multicast"},
        AddressCase{"Reserved", {250, 1, 1, 1}, {255, 255, 255, 0}, "reserved"},
        AddressCase{"LimitedBroadcast", {255, 255, 255, 255}, {255, 255, 255, 0}, "reserved"}),
    [](const ::testing::TestParamInfo<AddressCase>& row) { return std::string(row.param.name); });

TEST(NetmaskPrefix, CountsTheOnesOfContiguousMasksOnly) {
  EXPECT_EQ(netmask_prefix({255, 255, 255, 0}), 24);
  EXPECT_EQ(netmask_prefix({255, 255, 128, 0}), 17);
  EXPECT_EQ(netmask_prefix({0, 0, 0, 0}), 0);
  EXPECT_EQ(netmask_prefix({255, 255, 255, 255}), 32);
  EXPECT_EQ(netmask_prefix({255, 0, 255, 0}), std::nullopt);
  EXPECT_EQ(netmask_prefix({0, 255, 255, 255}), std::nullopt);
}

// The MAC counterpart of AddressCase, where an empty refusal again means the address must be
// accepted.
struct MacCase {
  const char* name;
  Address mac;
  const char* refusal;
};

void PrintTo(const MacCase& row, std::ostream* os) {
  *os << row.name;
}

class UnitMac : public ::testing::TestWithParam<MacCase> {};

TEST_P(UnitMac, RefusesAddressesNoSingleMachineOwns) {
  const MacCase& c = GetParam();
  const std::string why = check_unit_mac(c.mac);
  if (std::string(c.refusal).empty()) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

// The group bit is the lowest bit of the first byte, so first bytes 0x01 and 0x03 are refused. A
// first byte of 0x02, the locally administered bit alone, is accepted. All-zero and all-ones
// addresses each get their own reason.
INSTANTIATE_TEST_SUITE_P(
    Macs, UnitMac,
    ::testing::Values(MacCase{"LocallyAdministered", {0x02, 0, 0, 0x77, 0, 1}, ""},
                      MacCase{"Vendor", {0x00, 0x11, 0x32, 0xAA, 0xBB, 0xCC}, ""},
                      MacCase{"AllZero", {0, 0, 0, 0, 0, 0}, "no machine's address"},
                      MacCase{"Broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "broadcast"},
                      MacCase{"Multicast", {0x01, 0x00, 0x5E, 0, 0, 1}, "group bit"},
                      MacCase{"GroupBitOnly", {0x03, 0, 0, 0, 0, 1}, "group bit"}),
    [](const ::testing::TestParamInfo<MacCase>& row) { return std::string(row.param.name); });

// The appliance as its discovery reply shows it: 192.0.2.11/24 through 192.0.2.254, two DNS
// servers; a second unit holds 192.0.2.12.
class NetworkPlan : public ::testing::Test {
 protected:
  NetworkPlan() {
    unit.mac = {0x02, 0x76, 0x73, 0x12, 0x00, 0x01};
    unit.address = unit.source = {192, 0, 2, 11};
    unit.netmask = {255, 255, 255, 0};
    unit.gateway = {192, 0, 2, 254};
    unit.dns = {"192.0.2.53", "192.0.2.54"};
    other.mac = {0x02, 0x76, 0x73, 0x12, 0x00, 0x02};
    other.address = other.source = {192, 0, 2, 12};
    other.host_name = "NAS2";
    everyone = {unit, other};
  }
  // error is cleared before each call so a reason left by an earlier plan cannot satisfy a later
  // search for a refusal.
  std::optional<NetworkSettings> plan(const NetworkChange& change) {
    error.clear();
    return plan_network(change, unit, everyone, error);
  }
  Appliance unit, other;
  std::vector<Appliance> everyone;
  std::string error;
};

TEST_F(NetworkPlan, NewAddressKeepsTheGatewayAndTheDnsServers) {
  NetworkChange change;
  change.address = Ipv4{192, 0, 2, 41};
  change.netmask = Ipv4{255, 255, 255, 0};
  const auto settings = plan(change);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->address, (Ipv4{192, 0, 2, 41}));
  ASSERT_TRUE(settings->gateway);
  EXPECT_EQ(*settings->gateway, (Ipv4{192, 0, 2, 254}));
  EXPECT_EQ(settings->dns, unit.dns);
  EXPECT_FALSE(settings->dhcp);
}

TEST_F(NetworkPlan, DnsAloneFillsInTheCurrentAddressAndNetmask) {
  NetworkChange change;
  change.dns = std::vector<std::string>{"192.0.2.99"};
  const auto settings = plan(change);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->address, unit.address);
  EXPECT_EQ(settings->netmask, unit.netmask);
  EXPECT_EQ(settings->dns, std::vector<std::string>{"192.0.2.99"});
  EXPECT_EQ(settings->gateway, unit.gateway);
}

// A given gateway replaces the current one, and no_gateway leaves the settings with none. change
// is reset between the two plans so the first gateway does not leak into the second.
TEST_F(NetworkPlan, GatewayAloneOrNone) {
  NetworkChange change;
  change.gateway = Ipv4{192, 0, 2, 1};
  auto settings = plan(change);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->address, unit.address);
  EXPECT_EQ(settings->gateway, (Ipv4{192, 0, 2, 1}));
  change = {};
  change.no_gateway = true;
  settings = plan(change);
  ASSERT_TRUE(settings) << error;
  EXPECT_FALSE(settings->gateway);
}

TEST_F(NetworkPlan, RefusesWhatWouldStrandOrCollide) {
  struct Row {
    const char* name;
    NetworkChange change;
    const char* refusal;
  };
  // Sets only the three address fields of a change; dns, no_gateway and the rest keep their
  // defaults.
  const auto with = [](std::optional<Ipv4> address, std::optional<Ipv4> netmask,
                       std::optional<Ipv4> gateway = std::nullopt) {
    NetworkChange c;
    c.address = address;
    c.netmask = netmask;
    c.gateway = gateway;
    return c;
  };
  const std::vector<Row> rows = {
      {"nothing asked", NetworkChange{}, "nothing to change"},
      {"broadcast address", with(Ipv4{192, 0, 2, 255}, std::nullopt), "broadcast address"},
      {"netmask with holes", with(std::nullopt, Ipv4{255, 0, 255, 0}), "not contiguous"},
      {"another unit's address", with(Ipv4{192, 0, 2, 12}, std::nullopt), "NAS2"},
      {"current gateway outside the new subnet", with(Ipv4{10, 0, 0, 5}, Ipv4{255, 255, 255, 0}),
       "the current gateway 192.0.2.254 is outside 10.0.0.0/24"},
      {"given gateway outside", with(std::nullopt, std::nullopt, Ipv4{198, 51, 100, 1}),
       "outside 192.0.2.0/24"},
      {"gateway is the unit itself", with(std::nullopt, std::nullopt, Ipv4{192, 0, 2, 11}),
       "the appliance's own"},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(plan(row.change)) << row.name;
    EXPECT_NE(error.find(row.refusal), std::string::npos) << row.name << ": " << error;
  }
}

// On a DHCP unit, a change that would fill in the current address is refused with a reason naming
// DHCP. Once an address is given, the same change passes.
TEST_F(NetworkPlan, ADhcpUnitNeedsAnAddressGiven) {
  unit.dhcp = true;
  NetworkChange change;
  change.dns = std::vector<std::string>{"192.0.2.99"};
  EXPECT_FALSE(plan(change));
  EXPECT_NE(error.find("DHCP"), std::string::npos) << error;
  change.address = Ipv4{192, 0, 2, 41};
  EXPECT_TRUE(plan(change)) << error;
}

TEST_F(NetworkPlan, TheUnitMayKeepItsOwnAddress) {
  NetworkChange change;
  change.address = unit.address;
  EXPECT_TRUE(plan(change)) << error;
}

}  // namespace
}  // namespace vesk::setup
