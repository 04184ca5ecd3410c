// The setup command through the recording seam: each sub-function's reply cells and the commands
// it leads to, the failure replies with nothing run, the gateway and DNS servers taken from their
// request cells, binary cells shorter than their field refused and wider ones read by their first
// bytes, and a DNS text cut on the wire refused.
#include "handlers/setup_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

// Written with kOldResolver in SetUp, so every test can tell whether the handler rewrote it.
constexpr const char* kResolver = "/etc/resolv.conf";
constexpr const char* kOldResolver = "nameserver 198.51.100.1\n";

// The last two cells of every reply. (0,1) carries byte 1 on success and byte 0 on failure;
// sub-functions such as the date add their own cell in front.
const std::vector<Cell> kSuccess = {{3, 2, byte(1)}, {0, 1, byte(1)}};
const std::vector<Cell> kFailure = {{3, 2, byte(1)}, {0, 1, byte(0)}};

class SetupCommandTest : public vesk::test::FakePlatformTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first so the fake platform exists before files are written into it.
    FakePlatformTest::SetUp();
    // The files the network actions rewrite but never create.
    fake().write_file(kResolver, kOldResolver);
    fake().write_file("/app/cfg/cfg_nic0", "");
  }

  // Runs the handler as the route does, with credentials that are not the administrator's: the
  // setup command does not check them.
  test::Reply run(const Request& request) {
    std::uint32_t length = 0;
    vesk::test::capture_start();
    // The interface name "eth0" is the one that appears in every expected ifconfig, ipchg.sh and
    // route text below.
    const std::uint8_t* datagram = handle_setup_command({.request = &request.packet,
                                                         .ifname = "eth0",
                                                         .requester = test::kRequester,
                                                         .key = test::kKey,
                                                         .user_id = "nobody",
                                                         .password = "",
                                                         .datagram_length = &length});
    output_ = vesk::test::capture_stdout();
    return test::decode(datagram, length, test::kKey);
  }

  // Substring search in the log of the latest run() only.
  bool printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

  std::string output_;
};

// Adds a cell as the receive side leaves one whose declared length was over 50: its first 50
// bytes, and the declared length.
void add_cut(Request& r, std::uint8_t group, std::uint8_t item, const std::string& value) {
  // With the 52-byte DNS text of the failure table, the cell keeps 50 bytes while declared stays
  // 52, so the handler can see the cut.
  r.add(group, item, value.substr(0, 50));
  protocol::PacketCell* cell = protocol::cell_find(r.packet.cells, group, item);
  // A fatal assertion inside a void helper ends only the helper. The test goes on, and its later
  // expectations then fail on the missing cell.
  ASSERT_NE(cell, nullptr);
  cell->declared = static_cast<std::uint32_t>(value.size());
}

// A static network request: sub-function, mode 0, address and netmask of 192.0.2.10/24.
void static_request(Request& r, int sub_function) {
  // Mode byte 0 selects the static path. Address and netmask are 4-byte binary cells; (2,1)
  // carries a host name.
  r.add(0, 0, byte(sub_function))
      .add(2, 1, "nas-one")
      .add(1, 0, byte(0))
      .add(1, 2, bytes({192, 0, 2, 10}))
      .add(1, 4, bytes({255, 255, 255, 0}));
}

struct FailureRow {
  const char* name;
  // Each row builds its request through this callback, so the rows can fill different cells.
  std::function<void(Request&)> fill;
  const char* message;  // printed before the failure reply, or null
};

void PrintTo(const FailureRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<FailureRow> failure_rows() {
  return {
      {"no sub-function cell", [](Request& r) { r.add(1, 0, byte(0)); }, nullptr},
      {"sub-function 0", [](Request& r) { r.add(0, 0, byte(0)); }, nullptr},
      {"sub-function 6", [](Request& r) { r.add(0, 0, byte(6)); }, nullptr},
      {"sub-function as a digit", [](Request& r) { r.add(0, 0, "1"); }, nullptr},
      {"static, no address",
       [](Request& r) {
         // A static request with a netmask but no address fails and prints its message.
         r.add(0, 0, byte(1)).add(1, 0, byte(0)).add(1, 4, bytes({255, 255, 255, 0}));
       },
       "Not get ip address !! \n"},
      {"static, no netmask (sub-function 1 says nothing)",
       [](Request& r) {
         // Sub-function 1 without a netmask fails silently, while sub-function 5 in the next row
         // prints a message.
         r.add(0, 0, byte(1)).add(1, 0, byte(0)).add(1, 2, bytes({192, 0, 2, 10}));
       },
       nullptr},
      {"static at once, no netmask",
       [](Request& r) {
         r.add(0, 0, byte(5)).add(1, 0, byte(0)).add(1, 2, bytes({192, 0, 2, 10}));
       },
       "Not get netmask address !! \n"},
      {"address of 3 bytes",
       [](Request& r) {
         // The address is one byte short of its 4-byte field, so the whole request is refused.
         r.add(0, 0, byte(1)).add(1, 0, byte(0)).add(1, 2, bytes({192, 0, 2}));
         r.add(1, 4, bytes({255, 255, 255, 0}));
       },
       nullptr},
      {"gateway of 3 bytes",
       [](Request& r) {
         static_request(r, 1);
         // A gateway is optional, but a short one fails the request even though address and
         // netmask are valid.
         r.add(1, 3, bytes({192, 0, 2}));
       },
       nullptr},
      // The last server of a 52-byte DNS text would be written as 198.51.100.1.
      {"DNS text cut on the wire",
       [](Request& r) {
         static_request(r, 1);
         add_cut(r, 1, 6, "192.0.2.153\r\n192.0.2.154\r\n192.0.2.55\r\n198.51.100.100");
       },
       nullptr},
      {"date of 7 bytes",
       [](Request& r) {
         // One byte fewer than the 8-byte date accepted in DateAndTime.
         r.add(0, 0, byte(2)).add(2, 5, bytes({0xE8, 7, 3, 15, 9, 30, 5}));
       },
       nullptr},
  };
}

class SetupFailure : public vesk::test::TableOf<SetupCommandTest, FailureRow> {};

// Besides the failure cells, the test checks that nothing ran and that neither rewritten file
// changed. "Not get" must appear exactly when the row names a message.
TEST_P(SetupFailure, RepliesFailureAndRunsNothing) {
  const FailureRow& c = GetParam();
  Request request;
  c.fill(request);
  const test::Reply reply = run(request);
  EXPECT_EQ(reply.cells, kFailure);
  EXPECT_TRUE(fake().commands().empty());
  EXPECT_EQ(fake().read_file(kResolver), kOldResolver);
  EXPECT_EQ(fake().read_file("/app/cfg/cfg_nic0"), "");
  // Comparing two bools: any "Not get" output is expected only for rows with a message.
  EXPECT_EQ(printed("Not get"), c.message != nullptr);
  if (c.message != nullptr) {
    EXPECT_TRUE(printed(c.message)) << output_;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, SetupFailure, ::testing::ValuesIn(failure_rows()),
                         vesk::test::RowName());

// A binary cell wider than its field is read by its first bytes, as the appliance always read it,
// so a peer that sends the sub-function, the mode or a switch as a wider number is understood.
struct WiderRow {
  const char* name;
  std::function<void(Request&)> fill;
  std::vector<Cell> reply;
  Commands commands;
};

void PrintTo(const WiderRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<WiderRow> wider_rows() {
  // The expected texts combine eth0 from run() with the address and netmask from static_request.
  const std::string address = "/sbin/ifconfig eth0 192.0.2.10 netmask 255.255.255.0 broadcast +";
  const std::string hook = "/app/bin/ipchg.sh eth0 192.0.2.10 255.255.255.0 ";
  return {
      {"sub-function of 4 bytes",
       [](Request& r) {
         // Read as sub-function 4, the account setting, which succeeds and runs no command.
         r.add(0, 0, bytes({4, 0, 0, 0}));
       },
       kSuccess,
       {}},
      {"mode of 2 bytes (DHCP)",
       [](Request& r) {
         // The first byte gives mode 1, DHCP; with sub-function 1 that succeeds and runs nothing.
         r.add(0, 0, byte(1)).add(1, 0, bytes({1, 0}));
       },
       kSuccess,
       {}},
      {"netmask of 5 bytes",
       [](Request& r) {
         r.add(0, 0, byte(5)).add(1, 0, byte(0)).add(1, 2, bytes({192, 0, 2, 10}));
         // The fifth byte is ignored; the netmask is 255.255.255.0.
         r.add(1, 4, bytes({255, 255, 255, 0, 7}));
       },
       kSuccess,
       {"/usr/bin/killall udhcpc\n" + address, hook}},
      {"gateway of 8 bytes",
       [](Request& r) {
         static_request(r, 5);
         // Only the first four bytes form the gateway, so the route text names 192.0.2.1.
         r.add(1, 3, bytes({192, 0, 2, 1, 9, 9, 9, 9}));
       },
       kSuccess,
       {"/usr/bin/killall udhcpc\n" + address, "/sbin/route del default",
        "/sbin/route add default gw 192.0.2.1", hook}},
      {"date of 9 bytes and a switch of 2",
       [](Request& r) {
         // The first 8 bytes form the date and the ninth is ignored. The 2-byte switch (8,0) is
         // read as 1.
         r.add(0, 0, byte(2)).add(2, 5, bytes({0xE8, 7, 3, 15, 9, 30, 5, 0, 1}));
         r.add(8, 0, bytes({1, 0}));
       },
       {{2, 5, byte(1)}, {3, 2, byte(1)}, {0, 1, byte(1)}},
       {"date 031509302024.05"}},
      {"address cut on the wire is still read by its first 4 bytes",
       [](Request& r) {
         r.add(0, 0, byte(5)).add(1, 0, byte(0)).add(1, 4, bytes({255, 255, 255, 0}));
         // The cell holds 50 of its 60 declared bytes. Unlike the cut DNS text, the address is
         // still accepted, because its first 4 bytes arrived.
         add_cut(r, 1, 2, bytes({192, 0, 2, 10}) + std::string(56, '\0'));
       },
       kSuccess,
       {"/usr/bin/killall udhcpc\n" + address, hook}},
  };
}

class WiderBinaryCell : public vesk::test::TableOf<SetupCommandTest, WiderRow> {};

TEST_P(WiderBinaryCell, IsReadByItsFirstBytes) {
  const WiderRow& c = GetParam();
  Request request;
  c.fill(request);
  EXPECT_EQ(run(request).cells, c.reply);
  // Sub-function 5 expects the killall and ifconfig texts joined by a newline in one command;
  // sub-function 1 in NetworkSettings expects them as separate commands.
  EXPECT_EQ(fake().command_texts(), c.commands);
  EXPECT_FALSE(printed("setup refused")) << output_;
}

INSTANTIATE_TEST_SUITE_P(Cells, WiderBinaryCell, ::testing::ValuesIn(wider_rows()),
                         vesk::test::RowName());

// The RAID type cell is read by its first byte, printed escaped when it is no printable character.
struct RaidTypeRow {
  const char* name;
  const char* type;
  const char* printed;
};

void PrintTo(const RaidTypeRow& row, std::ostream* os) {
  *os << row.name;
}

// "1x" counts only '1'. A line end is no printable character, so it appears as \x0A.
const RaidTypeRow kRaidTypeRows[] = {
    {"two bytes: the first counts", "1x", "raid_type = 1\n"},
    {"a line end is printed escaped", "\n", "raid_type = \\x0A\n"},
};

class RaidTypeCell : public vesk::test::TableOf<SetupCommandTest, RaidTypeRow> {};

TEST_P(RaidTypeCell, IsPrintedByItsFirstByte) {
  const RaidTypeRow& c = GetParam();
  fake().load_tree("handlers/two_disks");
  Request raid;
  // Sub-function 3 with the type cell (5,0). Only the printed line is checked, not the reply.
  raid.add(0, 0, byte(3)).add(5, 0, c.type);
  run(raid);
  EXPECT_TRUE(printed(c.printed)) << output_;
}

INSTANTIATE_TEST_SUITE_P(Types, RaidTypeCell, ::testing::ValuesIn(kRaidTypeRows),
                         vesk::test::RowName());

struct NetworkRow {
  const char* name;
  std::function<void(Request&)> fill;
  std::vector<Cell> reply;
  Commands commands;
  std::string resolver;
};

void PrintTo(const NetworkRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<NetworkRow> network_rows() {
  const std::string address = "/sbin/ifconfig eth0 192.0.2.10 netmask 255.255.255.0 broadcast +";
  const std::string hook = "/app/bin/ipchg.sh eth0 192.0.2.10 255.255.255.0 ";
  const std::string route = "/sbin/route add default gw 192.0.2.1";
  return {
      {"saved, gateway and two DNS servers",
       [](Request& r) {
         static_request(r, 1);
         // The servers are separated by "\r\n" in the cell, and each becomes its own nameserver
         // line.
         r.add(1, 3, bytes({192, 0, 2, 1})).add(1, 6, "192.0.2.53\r\n192.0.2.54");
       },
       kSuccess,
       {"/usr/bin/killall udhcpc", address, "/sbin/route del default", route, hook},
       "nameserver 192.0.2.53\nnameserver 192.0.2.54\n"},
      {"saved, no gateway cell: no route; no DNS cell: resolver kept",
       [](Request& r) { static_request(r, 1); },
       kSuccess,
       {"/usr/bin/killall udhcpc", address, hook},
       kOldResolver},
      {"saved, empty DNS cell empties the resolver",
       [](Request& r) {
         static_request(r, 1);
         // An empty DNS cell empties the resolver, whereas the row above shows that an absent cell
         // keeps it.
         r.add(1, 6, "");
       },
       kSuccess,
       {"/usr/bin/killall udhcpc", address, hook},
       ""},
      {"saved, malformed DNS server: nothing changed",
       [](Request& r) {
         static_request(r, 1);
         // One malformed server fails the whole request before any command runs, so even the valid
         // gateway is not applied.
         r.add(1, 3, bytes({192, 0, 2, 1})).add(1, 6, "192.0.2.53\r\n192.0.2;reboot");
       },
       kFailure,
       {},
       kOldResolver},
      {"DHCP mode: nothing changed, success",
       [](Request& r) { r.add(0, 0, byte(1)).add(1, 0, byte(1)); },
       kSuccess,
       {},
       kOldResolver},
      {"at once, gateway and one DNS server",
       [](Request& r) {
         static_request(r, 5);
         r.add(1, 3, bytes({192, 0, 2, 1})).add(1, 6, "192.0.2.53");
       },
       kSuccess,
       {"/usr/bin/killall udhcpc\n" + address, "/sbin/route del default", route, hook},
       "nameserver 192.0.2.53\n"},
      {"at once, no gateway cell",
       [](Request& r) { static_request(r, 5); },
       kSuccess,
       {"/usr/bin/killall udhcpc\n" + address, hook},
       kOldResolver},
      // A mode other than 0 skips the address cells: 0.0.0.0 would wipe the appliance's address.
      {"at once, DHCP mode: no address to apply, nothing changed",
       [](Request& r) {
         // With sub-function 5, DHCP mode fails, although the address cells are present.
         r.add(0, 0, byte(5)).add(1, 0, byte(1)).add(1, 2, bytes({192, 0, 2, 10}));
         r.add(1, 4, bytes({255, 255, 255, 0})).add(1, 6, "192.0.2.53");
       },
       kFailure,
       {},
       kOldResolver},
      {"saved, mode 2: no address to apply, nothing changed",
       [](Request& r) { r.add(0, 0, byte(1)).add(1, 0, byte(2)).add(1, 6, "192.0.2.53"); },
       kFailure,
       {},
       kOldResolver},
  };
}

class NetworkSettings : public vesk::test::TableOf<SetupCommandTest, NetworkRow> {};

TEST_P(NetworkSettings, TakeGatewayAndDnsFromTheirCells) {
  const NetworkRow& c = GetParam();
  Request request;
  c.fill(request);
  const test::Reply reply = run(request);
  EXPECT_EQ(reply.cells, c.reply);
  EXPECT_EQ(fake().command_texts(), c.commands);
  EXPECT_EQ(fake().read_file(kResolver), c.resolver);
  // Every network row, even a failing one, prints the start line and a ret banner: ret 1 for
  // kFailure, ret 0 otherwise.
  EXPECT_TRUE(printed("command start ...\n"));
  // Whether the row fails is taken from its expected reply, not stored separately.
  const bool failed = c.reply == kFailure;
  EXPECT_TRUE(printed(std::string("=========================================\nret = ") +
                      (failed ? "1" : "0") + "\n=========================================\n"))
      << output_;
}

INSTANTIATE_TEST_SUITE_P(Requests, NetworkSettings, ::testing::ValuesIn(network_rows()),
                         vesk::test::RowName());

TEST_F(SetupCommandTest, AtOncePrintsAddressAndNetmaskFirst) {
  Request request;
  static_request(request, 5);
  run(request);
  // Only sub-function 5 is checked for the "set ip" and "set mask" lines before the ret line.
  const std::size_t ip = output_.find("set ip = 192.0.2.10\nset mask = 255.255.255.0\n");
  EXPECT_NE(ip, std::string::npos) << output_;
  EXPECT_LT(ip, output_.find("ret = 0"));
}

TEST_F(SetupCommandTest, DateAndTime) {
  Request request;
  // The traced output shows the layout: year in two bytes, low byte first (E8 07 is 2024), then
  // month 3, day 15, hour 9, minute 30, second 5. The eighth byte 0x77 shows only in the time=
  // dump. Cells (6,0) to (9,0) are printed as ftp, iTune, Photo and BT.
  request.add(0, 0, byte(2))
      .add(2, 5, bytes({0xE8, 0x07, 3, 15, 9, 30, 5, 0x77}))
      .add(6, 0, byte(1))
      .add(7, 0, byte(0))
      .add(8, 0, byte(1))
      .add(9, 0, byte(0));
  const test::Reply reply = run(request);
  EXPECT_EQ(reply.header.command, 2);
  EXPECT_EQ(reply.header.subcode, 4);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.header.key, protocol::Key{});
  EXPECT_EQ(reply.cells, (std::vector<Cell>{{2, 5, byte(1)}, {3, 2, byte(1)}, {0, 1, byte(1)}}));
  // The command text is ordered month, day, hour, minute, year, then seconds after the dot: 03 15
  // 09 30 2024 .05.
  EXPECT_EQ(fake().command_texts(), Commands{"date 031509302024.05"});
  EXPECT_TRUE(
      printed("got server conf request \n"
              "time=E807030F091E0577  ftp(1) iTune(0) Photo(1) BT(0) \n"
              "utime=20240315093005 \n"))
      << output_;
}

// A year above 9999 or a field above 99 would shift the digits of the time text.
struct WideDateRow {
  const char* name;
  std::string date;
};

void PrintTo(const WideDateRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<WideDateRow> wide_date_rows() {
  return {
      {"year 10000", bytes({0x10, 0x27, 3, 15, 9, 30, 5, 0})},
      {"month 100", bytes({0xE8, 0x07, 100, 15, 9, 30, 5, 0})},
      {"second 255", bytes({0xE8, 0x07, 3, 15, 9, 30, 255, 0})},
  };
}

class DateFieldTooWide : public vesk::test::TableOf<SetupCommandTest, WideDateRow> {};

TEST_P(DateFieldTooWide, IsRefused) {
  Request request;
  request.add(0, 0, byte(2)).add(2, 5, GetParam().date);
  const test::Reply reply = run(request);
  // A refused date answers (2,5) with byte 0 in front of the failure cells.
  EXPECT_EQ(reply.cells, (std::vector<Cell>{{2, 5, byte(0)}, {3, 2, byte(1)}, {0, 1, byte(0)}}));
  EXPECT_TRUE(fake().commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Dates, DateFieldTooWide, ::testing::ValuesIn(wide_date_rows()),
                         vesk::test::RowName());

TEST_F(SetupCommandTest, DataRaidCreationFailure) {
  // md0 already holds a volume: the creation is refused.
  fake().load_tree("handlers/two_disks");
  Request request;
  // Here the RAID type is the text "1". The log shows set raid config ret=1, and no command runs.
  request.add(0, 0, byte(3)).add(5, 0, "1");
  const test::Reply reply = run(request);
  // The RAID reply puts (5,0) with byte 0 in front of the failure cells.
  EXPECT_EQ(reply.cells, (std::vector<Cell>{{5, 0, byte(0)}, {3, 2, byte(1)}, {0, 1, byte(0)}}));
  EXPECT_TRUE(printed("raid_type = 1\n"));
  EXPECT_TRUE(printed("set raid config ret=1 \n"));
  EXPECT_TRUE(fake().commands().empty());
}

struct AccountRow {
  const char* name;
  std::string first;
  std::string second;
};

void PrintTo(const AccountRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<AccountRow> account_rows() {
  // 50 bytes, the most a cell keeps according to add_cut.
  const std::string long_text(50, 'a');
  return {
      {"name and password", "user", "secret"},
      {"50 bytes each", long_text, long_text},
      {"both empty", "", ""},
  };
}

class AccountSetting : public vesk::test::TableOf<SetupCommandTest, AccountRow> {};

TEST_P(AccountSetting, ChangesNothing) {
  const AccountRow& c = GetParam();
  Request request;
  // Name and password go in (3,2) and (3,3); the reply is kSuccess, and nothing runs for any row.
  request.add(0, 0, byte(4)).add(3, 2, c.first).add(3, 3, c.second);
  EXPECT_EQ(run(request).cells, kSuccess);
  EXPECT_TRUE(fake().commands().empty());
  // A direct call with the same texts also returns 0, so the route and the function agree.
  EXPECT_EQ(apply_account_setting(c.first.c_str(), c.second.c_str()), 0U);
}

INSTANTIATE_TEST_SUITE_P(Texts, AccountSetting, ::testing::ValuesIn(account_rows()),
                         vesk::test::RowName());

}  // namespace
}  // namespace vesk::handlers
