// The network readers that need no interface: the gateway from route tables, the address mode
// from the DHCP client count, the DNS servers from resolv.conf, and the dotted-quad formatter.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "sysinfo/ipv4.h"
#include "sysinfo/resolver.h"
#include "sysinfo/route_table.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;

class NetworkTest : public test::FakePlatformTest {};

TEST_F(NetworkTest, GatewayFromRouteTables) {
  struct Case {
    const char* tree;
    const char* ifname;
    Ipv4 gateway;
  };
  const Case cases[] = {
      {"sysinfo/route_gateway", "eth0", {192, 168, 1, 1}},
      {"sysinfo/route_gateway", "eth1", {0, 0, 0, 0}},
      // Flags 0007, a host route via a gateway, is no default route.
      {"sysinfo/route_host_only", "eth0", {0, 0, 0, 0}},
      // Another interface's default route is not eth0's.
      {"sysinfo/route_other_interface", "eth0", {0, 0, 0, 0}},
      {"sysinfo/route_other_interface", "eth1", {10, 0, 2, 1}},
      // The first gateway route counts, whatever its destination.
      {"sysinfo/route_first_gateway", "eth0", {192, 168, 1, 2}},
      // The 33rd record lies behind the 4096 bytes read.
      {"sysinfo/route_long", "eth0", {0, 0, 0, 0}},
      {"sysinfo/route_long", "eth1", {0, 0, 0, 0}},
      // A trailing partial record is not examined.
      {"sysinfo/route_partial", "eth0", {0, 0, 0, 0}},
      // An interface name over 15 characters is skipped, not cut.
      {"sysinfo/route_long_name", "eth0aaaaaaaaaaa", {0, 0, 0, 0}},
      {"sysinfo/route_long_name", "eth0aaaaaaaaaaaa", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " " + c.ifname);
    fake().reset();
    fake().load_tree(c.tree);
    test::capture_start();
    EXPECT_EQ(get_default_gateway(c.ifname), c.gateway);
    EXPECT_EQ(test::capture_stdout(), "");
    EXPECT_EQ(test::capture_stderr(), "");
  }
}

TEST_F(NetworkTest, MissingRouteTable) {
  test::capture_start();
  EXPECT_EQ(get_default_gateway("eth0"), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(test::capture_stderr().rfind("Read Route Table Fail !!\n: ", 0), 0U);
}

TEST_F(NetworkTest, AddressModeFromTheClientCount) {
  struct Case {
    const char* output;  // null: the command cannot run
    const char* mode;
    const char* trace;
  };
  const Case cases[] = {
      {"1\n", "1", "get_net_mode popen=1\n\n"}, {"12\n", "1", "get_net_mode popen=12\n\n"},
      {"0\n", "0", "get_net_mode popen=0\n\n"}, {"2\n", "0", "get_net_mode popen=2\n\n"},
      {"", "0", "get_net_mode popen=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    fake().reset();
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
}

TEST_F(NetworkTest, DnsServers) {
  struct Case {
    const char* tree;
    const char* ifname;
    std::string servers;
  };
  const std::string v6a = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  const Case cases[] = {
      {"sysinfo/resolv_two_servers", "eth0", "192.168.1.1\r\n8.8.8.8"},
      // Only eth0 reports DNS servers.
      {"sysinfo/resolv_two_servers", "eth1", ""},
      // An over-long comment line whose tail reads like a nameserver line, a line with a blank
      // before the keyword, a keyword without a word: only the tab-separated server counts.
      {"sysinfo/resolv_odd_lines", "eth0", "1.1.1.1"},
      // The second 39-character server no longer fits the 79 characters and is left out, a later
      // short one still joins; a 90-character word is skipped with its line.
      {"sysinfo/resolv_overflow", "eth0", v6a + "\r\n9.9.9.9"},
      {"sysinfo/resolv_empty", "eth0", ""},
      {"sysinfo/two_disks", "eth0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " " + c.ifname);
    fake().reset();
    fake().load_tree(c.tree);
    std::array<char, 200> servers{"stale"};
    test::capture_start();
    EXPECT_EQ(get_dns_servers(servers, c.ifname), 0U);
    EXPECT_EQ(test::capture_stdout(), "");
    EXPECT_EQ(std::string(servers.data()), c.servers);
  }
}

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
