// The factory MAC handler's result table through the recording seam: credentials, factory mode,
// the MAC cell, the read-back, and MAC texts that never reach the shell.
#include "handlers/factory_mac.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "handlers/routes.h"
#include "support/appliance_commands.h"
#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

// The exact shell text the handler runs to store a MAC. Rows compare it with the recorded
// commands, so any change of spacing or path fails them.
std::string write_command(const std::string& mac) {
  return "/bin/fw_setenv ethaddr " + mac;
}

using FactoryMacTest = vesk::test::FakePlatformTest;

// One request and its outcome. result is the reply's (0,1) value, accepted is the (3,2) value, and
// commands lists, in order, every command the fake saw.
struct ResultRow {
  const char* name;
  const char* password;
  const char* mode;                 // factory-mode pipeline output
  std::optional<std::string> cell;  // (1,16), absent when empty
  std::string read_back;
  int result;
  int accepted;
  Commands commands;
  const char* printed;  // a line the handler prints, or null
};

// Makes gtest print a failing row by its name instead of dumping its bytes.
void PrintTo(const ResultRow& row, std::ostream* os) {
  *os << row.name;
}

// The MAC is confirmed only when the read-back matches byte for byte. A lower-case MAC read back
// in upper case counts as unconfirmed, and only a confirmed write is followed by kPowerOffLater.
std::vector<ResultRow> result_rows() {
  const std::string mac = "02:00:00:10:20:30";
  const std::string upper = "0A:1B:2C:3D:4E:5F";
  const std::string lower = "0a:1b:2c:3d:4e:5f";
  // A password that differs by one character is refused before anything runs, even the
  // factory-mode check, and yet the (3,2) and (0,1) cells still come back.
  return {
      {"refused", "qorvi!", "ON", mac, mac, 0, 0, {}, nullptr},
      {"not factory mode", "qorvi", "OFF", mac, mac, 2, 1, {kFactoryModePipeline}, nullptr},
      {"no MAC cell",
       "qorvi",
       "ON",
       std::nullopt,
       "",
       0,
       1,
       {kFactoryModePipeline},
       "can not get mac data"},
      {"confirmed",
       "qorvi",
       "ON",
       mac,
       mac,
       1,
       1,
       {kFactoryModePipeline, write_command(mac), kMacReadBack, kPowerOffLater},
       "mac1=02:00:00:10:20:30\n"},
      {"not confirmed",
       "qorvi",
       "ON",
       mac,
       "02:00:00:10:20:31",
       0,
       1,
       {kFactoryModePipeline, write_command(mac), kMacReadBack},
       nullptr},
      {"upper case read back as written",
       "qorvi",
       "ON",
       upper,
       upper,
       1,
       1,
       {kFactoryModePipeline, write_command(upper), kMacReadBack, kPowerOffLater},
       nullptr},
      {"lower case read back in upper case",
       "qorvi",
       "ON",
       lower,
       upper,
       0,
       1,
       {kFactoryModePipeline, write_command(lower), kMacReadBack},
       nullptr},
      {"malformed MAC",
       "qorvi",
       "ON",
       "02:00:00:10:20:3g",
       "",
       0,
       1,
       {kFactoryModePipeline},
       nullptr},
      {"shell text after the MAC",
       "qorvi",
       "ON",
       mac + ";reboot",
       "",
       0,
       1,
       {kFactoryModePipeline},
       nullptr},
      {"49-byte cell reaches the MAC check",
       "qorvi",
       "ON",
       std::string(49, 'a'),
       "",
       0,
       1,
       {kFactoryModePipeline},
       "mac1="},
      {"control bytes in the cell are printed escaped",
       "qorvi",
       "ON",
       "\x1b[2J\nFormat complete!!!",
       "",
       0,
       1,
       {kFactoryModePipeline},
       "mac1=\\x1B[2J\\x0AFormat complete!!!\n"},
      {"an all-zero address runs nothing",
       "qorvi",
       "ON",
       "00:00:00:00:00:00",
       "00:00:00:00:00:00",
       0,
       1,
       {kFactoryModePipeline},
       "Set Factory MAC refused: all-zero address\n"},
      {"a group address runs nothing",
       "qorvi",
       "ON",
       "01:00:5E:00:00:01",
       "01:00:5E:00:00:01",
       0,
       1,
       {kFactoryModePipeline},
       "Set Factory MAC refused: group address\n"},
      {"50-byte cell is refused",
       "qorvi",
       "ON",
       mac + std::string(33, ':'),
       "",
       0,
       1,
       {kFactoryModePipeline},
       "mac data too long\n"},
  };
}

class FactoryMacResult : public vesk::test::FakePlatformTable<ResultRow> {};

TEST_P(FactoryMacResult, RepliesAndRuns) {
  const ResultRow& c = GetParam();
  // Every row scripts both pipelines. Rows that never reach the read-back simply leave its answer
  // unused.
  fake().on_command(kFactoryModePipeline, {c.mode, nullptr});
  fake().on_command(kMacReadBack, {c.read_back, nullptr});
  Request request;
  // Without the optional value the request carries no (1,16) cell at all, which is different from
  // an empty one.
  if (c.cell) {
    request.add(1, 16, *c.cell);
  }
  std::uint32_t length = 0;
  vesk::test::capture_start();
  const std::uint8_t* datagram = handle_factory_mac({.request = &request.packet,
                                                     .requester = test::kRequester,
                                                     .key = test::kKey,
                                                     .user_id = "admin",
                                                     .password = c.password,
                                                     .datagram_length = &length});
  const std::string out = vesk::test::capture_stdout();
  const test::Reply reply = test::decode(datagram, length, test::kKey);
  // The header echoes the requester, but its key field is zero in every row, while the payload
  // still decodes with the request's key.
  EXPECT_EQ(reply.header.command, 6);
  EXPECT_EQ(reply.header.subcode, 2);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.header.key, protocol::Key{});
  // Every row's reply is exactly these two cells, in this order.
  EXPECT_EQ(reply.cells, (std::vector<Cell>{{0, 1, byte(c.result)}, {3, 2, byte(c.accepted)}}));
  EXPECT_EQ(fake().command_texts(), c.commands);
  // The output must start with the handler's first trace line, whatever the row.
  EXPECT_EQ(out.rfind("into Factory MAC response\n", 0), 0U) << out;
  if (c.printed != nullptr) {
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
  // The password never appears in the output, whether it was accepted or refused.
  EXPECT_EQ(out.find("qorvi"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Requests, FactoryMacResult, ::testing::ValuesIn(result_rows()),
                         vesk::test::RowName());

// The route reads the credentials from cells (3,0) and (3,1) and the key from the packet, returns
// 1, and sends exactly one reply.
TEST_F(FactoryMacTest, RouteAnswersOnce) {
  fake().on_command(kFactoryModePipeline, {"OFF", nullptr});
  Request request;
  request.add(3, 0, "admin").add(3, 1, "qorvi");
  request.packet.key = test::kKey;
  DispatchFrame frame = test::frame_for(request, test::kRequester);
  vesk::test::capture_start();
  EXPECT_EQ(route_factory_mac(frame), 1);
  const std::string out = vesk::test::capture_stdout();
  // The route's own trace comes before the handler's, and the credential check is traced after the
  // handler starts.
  EXPECT_EQ(out.rfind("go to set MAC\ninto Factory MAC response\ncheck OK \n", 0), 0U) << out;
  ASSERT_EQ(test::sent().size(), 1U);
  // Not in factory mode: (0,1) = 2 with the credentials accepted.
  EXPECT_EQ(test::sent_reply(0, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(2)}, {3, 2, byte(1)}}));
}

}  // namespace
}  // namespace vesk::handlers
