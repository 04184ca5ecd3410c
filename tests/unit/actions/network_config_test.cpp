// Network reconfiguration through the recording seam: command texts and order, the resolver file,
// the saved interface script, and requests refused with nothing changed.
#include "actions/network_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;

// The contents every test starts from. expect_nothing_changed compares against them.
constexpr const char* kOldResolver = "nameserver 9.9.9.9\n";
// The saved interface script both NIC files start with.
constexpr const char* kOldScript = "#!/bin/sh\n# previous settings\n";

// An appliance whose resolver file and saved interface scripts exist (they are never created).
class NetworkConfigTest : public test::FakePlatformTest {
 protected:
  // The files are created here because the actions replace only files that exist, as
  // MissingFilesAreNotCreated shows.
  void SetUp() override {
    FakePlatformTest::SetUp();
    fake().write_file("/etc/resolv.conf", kOldResolver);
    fake().write_file("/app/cfg/cfg_nic0", kOldScript);
    fake().write_file("/app/cfg/cfg_nic1", kOldScript);
  }
  // Checks that nothing ran and that all three files still hold their starting contents. Refusal
  // tests use it.
  void expect_nothing_changed() {
    EXPECT_TRUE(fake().commands().empty());
    EXPECT_EQ(fake().read_file("/etc/resolv.conf"), kOldResolver);
    EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), kOldScript);
    EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic1"), kOldScript);
  }
};

// The saved interface script for one interface: up, mtu, down, a 4-second sleep, the address
// command, then up. A gateway route line, when present, is appended after this without a newline.
std::string saved_lines(const std::string& ifname, const std::string& address_command) {
  return "#!/bin/sh\n/sbin/ifconfig " + ifname + " up\n/sbin/ifconfig " + ifname +
         " mtu 1500\n/sbin/ifconfig " + ifname + " down\nsleep 4\n" + address_command +
         "\n/sbin/ifconfig " + ifname + " up\n";
}

// Static settings of 192.168.1.100/24 on eth0 with the given gateway and DNS text (null: no cell).
NetworkSettings static_eth0(const char* gateway, const char* dns) {
  // Leaves broadcast unset, so the address command ends in "broadcast +".
  return {.mode = "0",
          .ip = "192.168.1.100",
          .gateway = gateway,
          .dns = dns,
          .netmask = "255.255.255.0",
          .ifname = "eth0"};
}

// One static case: the interface, gateway and broadcast given, the commands expected in order, and
// the script file and contents that must be saved.
struct StaticRow {
  const char* name;
  const char* ifname;
  const char* gateway;
  const char* broadcast;
  Commands commands;
  const char* saved_path;
  std::string saved_script;
};

void PrintTo(const StaticRow& row, std::ostream* os) {
  *os << row.name;
}

// An empty broadcast gives "broadcast +" and an empty last argument for the hook. A given one
// appears in both places. Only eth0 with a gateway deletes and re-adds the default route. eth1
// ignores its gateway. An empty interface name acts as eth0.
std::vector<StaticRow> static_rows() {
  const std::string addr0 = "/sbin/ifconfig eth0 192.168.1.100 netmask 255.255.255.0 broadcast +";
  const std::string addr0b =
      "/sbin/ifconfig eth0 192.168.1.100 netmask 255.255.255.0 broadcast 192.168.1.255";
  const std::string addr1 = "/sbin/ifconfig eth1 192.168.1.100 netmask 255.255.255.0 broadcast +";
  return {
      {"eth0 with gateway, no broadcast",
       "eth0",
       "192.168.1.1",
       "",
       {"/usr/bin/killall udhcpc", addr0, "/sbin/route del default",
        "/sbin/route add default gw 192.168.1.1",
        "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 "},
       "/app/cfg/cfg_nic0",
       saved_lines("eth0", addr0) + "/sbin/route add default gw 192.168.1.1"},
      {"eth0 without gateway, with broadcast",
       "eth0",
       "",
       "192.168.1.255",
       {"/usr/bin/killall udhcpc", addr0b,
        "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 192.168.1.255"},
       "/app/cfg/cfg_nic0",
       saved_lines("eth0", addr0b)},
      {"eth1 sets no route",
       "eth1",
       "192.168.1.1",
       "",
       {"/usr/bin/killall udhcpc", addr1, "/app/bin/ipchg.sh eth1 192.168.1.100 255.255.255.0 "},
       "/app/cfg/cfg_nic1",
       saved_lines("eth1", addr1)},
      {"empty name is eth0",
       "",
       "",
       "",
       {"/usr/bin/killall udhcpc", addr0, "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 "},
       "/app/cfg/cfg_nic0",
       saved_lines("eth0", addr0)},
  };
}

// Built on NetworkConfigTest so the starting files exist for each row.
class StaticConfiguration : public test::TableOf<NetworkConfigTest, StaticRow> {};

TEST_P(StaticConfiguration, RunsCommandsInOrderAndSavesScript) {
  const StaticRow& c = GetParam();
  EXPECT_EQ(set_static_ip({.mode = "0",
                           .ip = "192.168.1.100",
                           .gateway = c.gateway,
                           .dns = "",
                           .netmask = "255.255.255.0",
                           .ifname = c.ifname,
                           .broadcast = c.broadcast}),
            0U);
  EXPECT_EQ(fake().command_texts(), c.commands);
  // The saved script goes to the file of the row's interface.
  EXPECT_EQ(fake().read_file(c.saved_path), c.saved_script);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, StaticConfiguration, ::testing::ValuesIn(static_rows()),
                         test::RowName());

TEST_F(NetworkConfigTest, Eth1LeavesResolverAlone) {
  // eth1 gets a DNS text, yet the resolver file is left alone.
  EXPECT_EQ(set_static_ip({.mode = "0",
                           .ip = "10.0.0.2",
                           .dns = "1.1.1.1",
                           .netmask = "255.0.0.0",
                           .ifname = "eth1"}),
            0U);
  EXPECT_EQ(fake().read_file("/etc/resolv.conf"), kOldResolver);
  // The eth0 script stays too, since only cfg_nic1 belongs to eth1.
  EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), kOldScript);
}

// One DNS text and the resolver file expected after a static set on eth0.
struct ResolverRow {
  const char* name;
  const char* dns;
  const char* expected;
};

void PrintTo(const ResolverRow& row, std::ostream* os) {
  *os << row.name;
}

const ResolverRow kResolverRows[] = {
    {"two entries in order", "192.168.1.1\r\n8.8.8.8",
     "nameserver 192.168.1.1\nnameserver 8.8.8.8\n"},
    {"first word of an entry only", "192.168.1.1 primary server\r\n 8.8.8.8\tsecond",
     "nameserver 192.168.1.1\nnameserver 8.8.8.8\n"},
    {"a lone CR ends the word", "192.168.1.1\r8.8.8.8", "nameserver 192.168.1.1\n"},
    {"entries without a word are skipped", "\r\n1.1.1.1\r\n\r\n", "nameserver 1.1.1.1\n"},
    {"present but empty empties the file", "", ""},
    {"absent leaves the file", nullptr, kOldResolver},
};

class ResolverFile : public test::TableOf<NetworkConfigTest, ResolverRow> {};

TEST_P(ResolverFile, ComesFromTheDnsText) {
  const ResolverRow& c = GetParam();
  // No gateway, so route commands do not affect the resolver case.
  EXPECT_EQ(set_static_ip(static_eth0(nullptr, c.dns)), 0U);
  EXPECT_EQ(fake().read_file("/etc/resolv.conf"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DnsTexts, ResolverFile, ::testing::ValuesIn(kResolverRows),
                         test::RowName());

TEST_F(NetworkConfigTest, MissingFilesAreNotCreated) {
  fake().remove("/etc/resolv.conf");
  fake().remove("/app/cfg/cfg_nic0");
  EXPECT_EQ(set_static_ip(static_eth0(nullptr, "8.8.8.8")), 0U);
  EXPECT_FALSE(fake().exists("/etc/resolv.conf"));
  EXPECT_FALSE(fake().exists("/app/cfg/cfg_nic0"));
  // The three commands still run: the missing files only skip writing, they do not stop the
  // change.
  EXPECT_EQ(fake().command_texts().size(), 3U);  // still applied: killall, ifconfig, hook
}

using StaticAction = unsigned (*)(const NetworkSettings&);

// One refusal case, applied through one entry point.
struct MalformedRow {
  std::string name;  // entry point and case
  StaticAction action;
  NetworkSettings settings;
};

void PrintTo(const MalformedRow& row, std::ostream* os) {
  *os << row.name;
}

// Every malformed case is run through each of the three entry points: 10 cases times 3 gives 30
// rows.
std::vector<MalformedRow> malformed_rows() {
  struct Case {
    const char* name;
    const char* ip;
    const char* gateway;
    const char* dns;
    const char* netmask;
    const char* ifname;
    const char* broadcast;
  };
  const Case cases[] = {
      {"dns entry not an address", "192.168.1.100", "", "8.8.8.8\r\nns.example", "255.255.255.0",
       "eth0", ""},
      {"dns entry with shell text", "192.168.1.100", "", "8.8.8.8;reboot", "255.255.255.0", "eth0",
       ""},
      {"address with shell text", "192.168.1.100;reboot", "", "", "255.255.255.0", "eth0", ""},
      {"address missing", nullptr, "", "", "255.255.255.0", "eth0", ""},
      {"netmask of three parts", "192.168.1.100", "", "", "255.255.0", "eth0", ""},
      {"gateway out of range", "192.168.1.100", "192.168.1.256", "", "255.255.255.0", "eth0", ""},
      {"broadcast with blank", "192.168.1.100", "", "", "255.255.255.0", "eth0", "1.2.3.4 up"},
      {"interface with shell text", "192.168.1.100", "", "", "255.255.255.0", "eth0;reboot", ""},
      {"no address: 0.0.0.0", "0.0.0.0", "", "", "255.255.255.0", "eth0", ""},
      {"no netmask: 0.0.0.0", "192.168.1.100", "", "", "0.0.0.0", "eth0", ""},
  };
  // The selector is given mode "0", so it takes the static path and must refuse the same texts.
  const std::pair<const char*, StaticAction> actions[] = {
      {"saved", set_static_ip}, {"now", set_static_ip_now}, {"selector", set_network_config}};
  std::vector<MalformedRow> rows;
  for (const auto& [action_name, action] : actions) {
    for (const auto& c : cases) {
      rows.push_back({std::string(action_name) + ": " + c.name,
                      action,
                      {.mode = "0",
                       .ip = c.ip,
                       .gateway = c.gateway,
                       .dns = c.dns,
                       .netmask = c.netmask,
                       .ifname = c.ifname,
                       .broadcast = c.broadcast}});
    }
  }
  return rows;
}

class MalformedTexts : public test::TableOf<NetworkConfigTest, MalformedRow> {};

TEST_P(MalformedTexts, AreRefusedWithNothingChanged) {
  const MalformedRow& c = GetParam();
  // Each entry point returns 1 and leaves commands and files as SetUp left them.
  EXPECT_EQ(c.action(c.settings), 1U);
  expect_nothing_changed();
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, MalformedTexts, ::testing::ValuesIn(malformed_rows()),
                         test::RowName());

// Settings that would leave the appliance unreachable (and, once saved, unreachable after every
// boot) are refused with nothing run or written, by every entry point.
struct StrandingRow {
  // One address and netmask pair, the entry point it goes through, and the refusal line expected.
  std::string name;  // entry point and case
  StaticAction action;
  const char* ip;
  const char* netmask;
  const char* trace;  // empty: accepted
};

void PrintTo(const StrandingRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<StrandingRow> stranding_rows() {
  struct Case {
    const char* name;
    const char* ip;
    const char* netmask;
    const char* trace;
  };
  const Case cases[] = {
      {"broadcast address of a /24", "192.0.2.255", "255.255.255.0",
       "set ip refused: 192.0.2.255 is the broadcast address of netmask 255.255.255.0\n"},
      {"network address of a /24", "192.0.2.0", "255.255.255.0",
       "set ip refused: 192.0.2.0 is the network address of netmask 255.255.255.0\n"},
      {"broadcast address of a /16", "172.16.255.255", "255.255.0.0",
       "set ip refused: 172.16.255.255 is the broadcast address of netmask 255.255.0.0\n"},
      {"/32 leaves no host", "192.0.2.41", "255.255.255.255",
       "set ip refused: 192.0.2.41 is the network address of netmask 255.255.255.255\n"},
      {"/31 leaves no host", "192.0.2.41", "255.255.255.254",
       "set ip refused: 192.0.2.41 is the broadcast address of netmask 255.255.255.254\n"},
      {"netmask with a gap", "192.0.2.41", "255.0.255.0",
       "set ip refused: netmask 255.0.255.0 is not contiguous\n"},
      {"netmask with a low bit", "192.0.2.41", "255.255.255.1",
       "set ip refused: netmask 255.255.255.1 is not contiguous\n"},
      {"last host of a /24", "192.0.2.254", "255.255.255.0", ""},
      {"first host of a /30", "192.0.2.1", "255.255.255.252", ""},
      {"a /8", "10.0.0.5", "255.0.0.0", ""},
  };
  // The selector is not among these entry points.
  const std::pair<const char*, StaticAction> actions[] = {{"saved", set_static_ip},
                                                          {"now", set_static_ip_now}};
  std::vector<StrandingRow> rows;
  for (const auto& [action_name, action] : actions) {
    for (const Case& c : cases) {
      rows.push_back({std::string(action_name) + ": " + c.name, action, c.ip, c.netmask, c.trace});
    }
  }
  return rows;
}

class StrandingSettings : public test::TableOf<NetworkConfigTest, StrandingRow> {};

TEST_P(StrandingSettings, AreRefusedWithNothingChanged) {
  const StrandingRow& c = GetParam();
  test::capture_start();
  // A valid DNS text is given so only the address and netmask decide.
  const unsigned result = c.action(
      {.mode = "0", .ip = c.ip, .dns = "192.0.2.53", .netmask = c.netmask, .ifname = "eth0"});
  const std::string out = test::capture_stdout();
  // A refusal prints only the "set ip" line and its reason.
  if (c.trace[0] != '\0') {
    EXPECT_EQ(result, 1U);
    EXPECT_EQ(out, "set ip = " + std::string(c.ip) + "\n" + c.trace);
    expect_nothing_changed();
  } else {
    EXPECT_EQ(result, 0U);
    // Accepted pairs must reach the commands.
    EXPECT_FALSE(fake().commands().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, StrandingSettings, ::testing::ValuesIn(stranding_rows()),
                         test::RowName());

// A gateway of 0.0.0.0 is no gateway: the default route stays, and nothing with 0.0.0.0 is run or
// saved.
TEST_F(NetworkConfigTest, ZeroGatewayKeepsTheRoute) {
  const std::string address = "/sbin/ifconfig eth0 192.168.1.100 netmask 255.255.255.0 broadcast +";
  test::capture_start();
  EXPECT_EQ(set_static_ip(static_eth0("0.0.0.0", "")), 0U);
  EXPECT_NE(test::capture_stdout().find(
                "set ip: gateway 0.0.0.0 is no gateway, the default route stays\n"),
            std::string::npos);
  EXPECT_EQ(fake().command_texts(),
            (Commands{"/usr/bin/killall udhcpc", address,
                      "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 "}));
  // The saved script has no route line.
  EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), saved_lines("eth0", address));
}

TEST_F(NetworkConfigTest, ZeroGatewayAtOnceKeepsTheRoute) {
  const std::string address = "/sbin/ifconfig eth0 192.168.1.100 netmask 255.255.255.0 broadcast +";
  EXPECT_EQ(set_static_ip_now(static_eth0("0.0.0.0", "")), 0U);
  // The immediate form joins killall and the address command into one command text, separated by a
  // newline.
  EXPECT_EQ(fake().command_texts(),
            (Commands{"/usr/bin/killall udhcpc\n" + address,
                      "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 "}));
}

TEST_F(NetworkConfigTest, ImmediateConfigurationSavesNothing) {
  EXPECT_EQ(set_static_ip_now(static_eth0("192.168.1.1", "8.8.4.4")), 0U);
  const Commands expected = {
      "/usr/bin/killall udhcpc\n/sbin/ifconfig eth0 192.168.1.100 netmask 255.255.255.0 broadcast "
      "+",
      "/sbin/route del default", "/sbin/route add default gw 192.168.1.1",
      "/app/bin/ipchg.sh eth0 192.168.1.100 255.255.255.0 "};
  // The route commands still run on their own after the joined first command.
  EXPECT_EQ(fake().command_texts(), expected);
  // The immediate form still writes the resolver file, but leaves the saved script untouched.
  EXPECT_EQ(fake().read_file("/etc/resolv.conf"), "nameserver 8.8.4.4\n");
  EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), kOldScript);
}

TEST_F(NetworkConfigTest, SelectorLeavesDhcpOnEth0Alone) {
  // Mode "1" on eth0 returns 0 and changes nothing.
  EXPECT_EQ(set_network_config({.mode = "1",
                                .ip = "192.168.1.100",
                                .gateway = "192.168.1.1",
                                .dns = "8.8.8.8",
                                .netmask = "255.255.255.0",
                                .ifname = "eth0"}),
            0U);
  expect_nothing_changed();
}

struct SelectorRow {
  const char* name;
  const char* mode;
  const char* ifname;
};

void PrintTo(const SelectorRow& row, std::ostream* os) {
  *os << row.name;
}

// Mode "1" acts on eth1. Modes "0" and "2" on eth0 both set the address.
const SelectorRow kSelectorRows[] = {
    {"DHCP on eth1", "1", "eth1"},
    {"static on eth0", "0", "eth0"},
    {"mode 2 on eth0", "2", "eth0"},
};

class SelectorBranch : public test::TableOf<NetworkConfigTest, SelectorRow> {};

TEST_P(SelectorBranch, SetsTheAddress) {
  const SelectorRow& c = GetParam();
  test::capture_start();
  EXPECT_EQ(set_network_config({.mode = c.mode,
                                .ip = "10.0.0.5",
                                .dns = "",
                                .netmask = "255.0.0.0",
                                .ifname = c.ifname}),
            0U);
  const std::string out = test::capture_stdout();
  // The selector's trace starts with the interface name, followed by the static path's own trace.
  EXPECT_EQ(out.rfind("net_dev = " + std::string(c.ifname) + "\nset ip = 10.0.0.5\n", 0), 0U)
      << out;
  // Each branch begins by stopping the DHCP client.
  EXPECT_EQ(fake().command_texts().front(), "/usr/bin/killall udhcpc");
}

INSTANTIATE_TEST_SUITE_P(Modes, SelectorBranch, ::testing::ValuesIn(kSelectorRows),
                         test::RowName());

TEST_F(NetworkConfigTest, TracesTheCommands) {
  test::capture_start();
  set_static_ip(
      {.mode = "0", .ip = "10.0.0.5", .dns = "", .netmask = "255.0.0.0", .ifname = "eth0"});
  // The exact whole trace, with no newline after either hook line.
  EXPECT_EQ(test::capture_stdout(),
            "set ip = 10.0.0.5\n"
            "ifconfig = \n/sbin/ifconfig eth0 10.0.0.5 netmask 255.0.0.0 broadcast +\n"
            "try command = /app/bin/ipchg.sh "
            "try command2 = /app/bin/ipchg.sh eth0 10.0.0.5 255.0.0.0 ");
}

TEST(IsDottedQuad, AcceptsOnlyFourDecimalNumbersUpTo255) {
  for (const char* good : {"0.0.0.0", "255.255.255.255", "192.168.1.100", "10.0.0.5"}) {
    EXPECT_TRUE(is_dotted_quad(good)) << good;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3",
                          "1.2.3.", ".1.2.3", "01.2.3.4", "1.2.3.0004", "1.2.3.4;reboot", "a.b.c.d",
                          "1.2.3.-4", "1234.1.1.1", "1.2.3.4\n", "+1.2.3.4"}) {
    EXPECT_FALSE(is_dotted_quad(bad)) << bad;
  }
  // A NUL inside the text would end it early for a C reader: "1.2.3.4" must not pass for it.
  EXPECT_FALSE(is_dotted_quad(std::string_view("1.2.3.4\0;reboot", 15)));
}

}  // namespace
}  // namespace vesk::actions
