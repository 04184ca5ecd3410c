// The network readers that need no interface: the gateway from route tables, the address mode
// from the DHCP client count, the DNS servers from resolv.conf, and the dotted-quad formatter.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"
#include "sysinfo/ipv4.h"
#include "sysinfo/resolver.h"
#include "sysinfo/route_table.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;

class NetworkTest : public test::FakePlatformTest {};

// A row read from the fixture tree tests/data/sysinfo/TREE for interface IFNAME, named
// "TREE IFNAME".
struct TreeAndInterface {
  const char* tree;
  const char* ifname;

  std::string name() const { return std::string(tree) + " " + ifname; }
};

struct TreeAndInterfaceName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return test::camel_case(info.param.where.name());
  }
};

struct GatewayRow {
  TreeAndInterface where;
  Ipv4 gateway;
};

void PrintTo(const GatewayRow& row, std::ostream* os) {
  *os << row.where.name();
}

const GatewayRow kGatewayRows[] = {
    {{"route_gateway", "eth0"}, {192, 168, 1, 1}},
    {{"route_gateway", "eth1"}, {0, 0, 0, 0}},
    // Flags 0007, a host route via a gateway, is no default route.
    {{"route_host_only", "eth0"}, {0, 0, 0, 0}},
    // Another interface's default route is not eth0's.
    {{"route_other_interface", "eth0"}, {0, 0, 0, 0}},
    {{"route_other_interface", "eth1"}, {10, 0, 2, 1}},
    // The first gateway route counts, whatever its destination.
    {{"route_first_gateway", "eth0"}, {192, 168, 1, 2}},
    // The 33rd record lies behind the 4096 bytes read.
    {{"route_long", "eth0"}, {0, 0, 0, 0}},
    {{"route_long", "eth1"}, {0, 0, 0, 0}},
    // A trailing partial record is not examined.
    {{"route_partial", "eth0"}, {0, 0, 0, 0}},
    // An interface name over 15 characters is skipped, not cut.
    {{"route_long_name", "eth0aaaaaaaaaaa"}, {0, 0, 0, 0}},
    {{"route_long_name", "eth0aaaaaaaaaaaa"}, {0, 0, 0, 0}},
};

class DefaultGateway : public test::FakePlatformTable<GatewayRow> {};

TEST_P(DefaultGateway, ComesFromTheRouteTable) {
  const GatewayRow& c = GetParam();
  fake().load_tree(std::string("sysinfo/") + c.where.tree);
  test::capture_start();
  EXPECT_EQ(get_default_gateway(c.where.ifname), c.gateway);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(test::capture_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Trees, DefaultGateway, ::testing::ValuesIn(kGatewayRows),
                         TreeAndInterfaceName());

TEST_F(NetworkTest, MissingRouteTable) {
  test::capture_start();
  EXPECT_EQ(get_default_gateway("eth0"), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(test::capture_stderr().rfind("Read Route Table Fail !!\n: ", 0), 0U);
}

struct ModeRow {
  const char* name;
  const char* output;
  const char* mode;
  const char* trace;
};

void PrintTo(const ModeRow& row, std::ostream* os) {
  *os << row.name;
}

const ModeRow kModeRows[] = {
    {"one client", "1\n", "1", "get_net_mode popen=1\n\n"},
    {"twelve clients", "12\n", "1", "get_net_mode popen=12\n\n"},
    {"no client", "0\n", "0", "get_net_mode popen=0\n\n"},
    {"two clients", "2\n", "0", "get_net_mode popen=2\n\n"},
    {"no output", "", "0", "get_net_mode popen=\n"},
};

class AddressMode : public test::FakePlatformTable<ModeRow> {};

TEST_P(AddressMode, ComesFromTheClientCount) {
  const ModeRow& c = GetParam();
  fake().on_command("ps | grep [u]dhcpc | wc -l", {c.output, nullptr});
  std::array<char, 100> mode;
  mode.fill('x');
  test::capture_start();
  EXPECT_EQ(get_net_mode(mode), 0U);
  EXPECT_EQ(test::capture_stdout(), c.trace);
  EXPECT_STREQ(mode.data(), c.mode);
  ASSERT_EQ(fake().commands().size(), 1U);
  EXPECT_EQ(fake().commands()[0].text, "ps | grep [u]dhcpc | wc -l");
  EXPECT_TRUE(fake().commands()[0].piped);
}

INSTANTIATE_TEST_SUITE_P(Counts, AddressMode, ::testing::ValuesIn(kModeRows), test::RowName());

struct DnsRow {
  TreeAndInterface where;
  std::string servers;
};

void PrintTo(const DnsRow& row, std::ostream* os) {
  *os << row.where.name();
}

std::vector<DnsRow> dns_rows() {
  const std::string v6a = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  return {
      {{"resolv_two_servers", "eth0"}, "192.168.1.1\r\n8.8.8.8"},
      // Only eth0 reports DNS servers.
      {{"resolv_two_servers", "eth1"}, ""},
      // An over-long comment line whose tail reads like a nameserver line, a line with a blank
      // before the keyword, a keyword without a word: only the tab-separated server counts.
      {{"resolv_odd_lines", "eth0"}, "1.1.1.1"},
      // The second 39-character server no longer fits the 79 characters and is left out, a later
      // short one still joins; a 90-character word is skipped with its line.
      {{"resolv_overflow", "eth0"}, v6a + "\r\n9.9.9.9"},
      {{"resolv_empty", "eth0"}, ""},
      {{"two_disks", "eth0"}, ""},
  };
}

class DnsServers : public test::FakePlatformTable<DnsRow> {};

TEST_P(DnsServers, ComeFromTheResolverFile) {
  const DnsRow& c = GetParam();
  fake().load_tree(std::string("sysinfo/") + c.where.tree);
  std::array<char, 200> servers{"stale"};
  test::capture_start();
  EXPECT_EQ(get_dns_servers(servers, c.where.ifname), 0U);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(std::string(servers.data()), c.servers);
}

INSTANTIATE_TEST_SUITE_P(Trees, DnsServers, ::testing::ValuesIn(dns_rows()),
                         TreeAndInterfaceName());

TEST_F(NetworkTest, DnsServersCutToTheCallersBuffer) {
  fake().load_tree("sysinfo/resolv_two_servers");
  std::array<char, 16> buffer;
  buffer.fill('x');
  get_dns_servers(std::span<char>(buffer.data(), 8), "eth0");
  EXPECT_STREQ(buffer.data(), "192.168");
  EXPECT_EQ(buffer[8], 'x');
}

TEST(IpToText, DecimalWithoutLeadingZeros) {
  struct Case {
    Ipv4 address;
    const char* text;
  };
  const Case cases[] = {
      {{10, 0, 0, 5}, "10.0.0.5"},
      {{192, 168, 1, 1}, "192.168.1.1"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{0, 0, 0, 0}, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ip_to_text(c.address.data()), c.text);
  }
  // One static buffer: the next call overwrites the text.
  const char* first = ip_to_text(cases[0].address.data());
  const char* second = ip_to_text(cases[1].address.data());
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "192.168.1.1");
}

}  // namespace
}  // namespace vesk::sysinfo
