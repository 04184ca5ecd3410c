// The dispatcher frame: which route runs for which command and subcode, the format messages,
// the silent commands, the working values a route is entered with, and the credential copy.
#include "core/dispatch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interface.h"
#include "handlers/routes.h"
#include "support/capture.h"

namespace vesk::core {
namespace {

// What the recording routes saw.
struct Seen {
  // Tests dispatch_with_routes by handing it a table of recording routes instead of the handlers.
  // Each route reads the credentials, pushes what its frame held onto the global seen list and
  // returns 100 plus its id, so a test can tell which route ran and with what. Every test clears
  // seen before dispatching. The full sweep of 65,536 command and subcode pairs expects five
  // routed pairs, a format message for the other subcodes of commands 1, 2, 5 and 6, and silence
  // for any other command. The remaining tests cover read_credentials alone, mac_to_text and the
  // link queries.
  std::string route;
  int socket;
  protocol::Address requester;
  std::string user_id;
  std::string password;
  std::uint32_t reply_length;
};
std::vector<Seen> seen;

// Id is the command times ten plus the subcode, e.g. 23 for command 2 subcode 3, so the return
// value 123 names the pair.
template <int Id>
int recording_route(DispatchFrame& frame) {
  read_credentials(frame);
  seen.push_back({std::to_string(Id), frame.socket, frame.requester_addr, frame.user_id,
                  frame.password, frame.reply_length});
  return 100 + Id;
}

// The daemon's table with recording routes in place of the handlers.
constexpr RouteEntry kRecording[] = {
    {1, 1, recording_route<11>}, {2, 1, recording_route<21>}, {2, 3, recording_route<23>},
    {5, 1, recording_route<51>}, {6, 1, recording_route<61>},
};

// Builds an IPv4 sender address, with the port converted to network byte order.
sockaddr_in sender_at(const char* ip, std::uint16_t port) {
  sockaddr_in sender{};
  sender.sin_family = AF_INET;
  sender.sin_port = htons(port);
  inet_pton(AF_INET, ip, &sender.sin_addr);
  return sender;
}

// The daemon's own table must match kRecording entry for entry, so the sweep's results carry over
// to the real handlers.
TEST(Dispatch, RouteTableIsTheDaemonsRoutes) {
  const std::span<const RouteEntry> table = route_table();
  ASSERT_EQ(table.size(), 5u);
  const RouteEntry expected[] = {
      {1, 1, handlers::route_discovery},     {2, 1, handlers::route_server_info},
      {2, 3, handlers::route_setup_command}, {5, 1, handlers::route_maintenance},
      {6, 1, handlers::route_factory_mac},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].command, expected[i].command) << i;
    EXPECT_EQ(table[i].subcode, expected[i].subcode) << i;
    EXPECT_EQ(table[i].route, expected[i].route) << i;
  }
}

TEST(Dispatch, EveryCommandAndSubcode) {
  // Every pair: the routed ones run their route, the other subcodes of a routed command print its
  // format message, every other command is silent.
  const sockaddr_in sender = sender_at("192.0.2.9", 4321);
  for (int command = 0; command < 256; ++command) {
    for (int subcode = 0; subcode < 256; ++subcode) {
      protocol::Packet request;
      request.command = static_cast<std::uint8_t>(command);
      request.subcode = static_cast<std::uint8_t>(subcode);
      seen.clear();
      test::capture_start();
      // Only command, subcode and the table decide what runs; socket 7 and the sender are just
      // handed on in the frame.
      const int result = dispatch_with_routes(kRecording, 7, sender, &request);
      const std::string out = test::capture_stdout();

      const std::string pair = std::to_string(command) + "/" + std::to_string(subcode);
      const bool routed = (command == 1 && subcode == 1) || (command == 2 && subcode == 1) ||
                          (command == 2 && subcode == 3) || (command == 5 && subcode == 1) ||
                          (command == 6 && subcode == 1);
      if (routed) {
        ASSERT_EQ(seen.size(), 1u) << pair;
        EXPECT_EQ(seen[0].route, std::to_string(command * 10 + subcode)) << pair;
        EXPECT_EQ(result, 100 + command * 10 + subcode) << pair;
        EXPECT_EQ(out, "") << pair;
        continue;
      }
      ASSERT_TRUE(seen.empty()) << pair;
      ASSERT_EQ(result, 0) << pair;
      if (command == 5) {
        ASSERT_EQ(out, "Data Format is faill ! -- type 5X \n") << pair;
      } else if (command == 1 || command == 2 || command == 6) {
        ASSERT_EQ(out, "Data Format is faill ! \n") << pair;
      } else {
        ASSERT_EQ(out, "") << pair;
      }
    }
  }
}

TEST(Dispatch, RouteIsEnteredWithFreshWorkingValues) {
  const std::uint8_t admin[] = {'a', 'd', 'm', 'i', 'n'};
  const std::uint8_t secret[] = {'s', 'e', 'c', 'r', 'e', 't'};
  protocol::Packet request;
  request.command = 5;
  request.subcode = 1;
  request.cells = protocol::cell_append(nullptr, 3, 0, sizeof admin, admin);
  request.cells = protocol::cell_append(request.cells, 3, 1, sizeof secret, secret);
  seen.clear();
  dispatch_with_routes(kRecording, 9, sender_at("192.168.1.10", 1), &request);
  // A second request without credentials does not inherit the first one's.
  protocol::cell_list_free(request.cells);
  request.cells = nullptr;
  dispatch_with_routes(kRecording, 9, sender_at("10.0.0.255", 65535), &request);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].socket, 9);
  EXPECT_EQ(seen[0].requester, (protocol::Address{0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00}));
  EXPECT_EQ(seen[0].user_id, "admin");
  EXPECT_EQ(seen[0].password, "secret");
  EXPECT_EQ(seen[0].reply_length, 0u);
  EXPECT_EQ(seen[1].requester, (protocol::Address{0x0A, 0x00, 0x00, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(seen[1].user_id, "");
  EXPECT_EQ(seen[1].password, "");
}

// A null request returns 0 without entering any route.
TEST(Dispatch, NullRequestRunsNothing) {
  seen.clear();
  EXPECT_EQ(dispatch_with_routes(kRecording, 1, sender_at("192.0.2.1", 1), nullptr), 0);
  EXPECT_TRUE(seen.empty());
}

// read_credentials copies at most 50 bytes of each value and stops at an embedded zero byte. It
// keeps the first cell when an item repeats and ignores cells of other groups.
TEST(ReadCredentials, CutAtFiftyBytesAndFirstCellWins) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::string>> cells;  // (item, value) of group 3
    std::string user_id;
    std::string password;
  };
  const std::string fifty(50, 'u');
  const Case cases[] = {
      {"both", {{0, "root"}, {1, "pw"}}, "root", "pw"},
      {"missing password", {{0, "root"}}, "root", ""},
      {"exactly fifty bytes", {{0, fifty}, {1, fifty}}, fifty, fifty},
      {"longer value cut", {{0, fifty + "tail"}}, fifty, ""},
      {"duplicate user id", {{0, "first"}, {0, "second"}}, "first", ""},
      {"embedded zero ends the text", {{1, std::string("ab\0cd", 5)}}, "", "ab"},
  };
  for (const Case& c : cases) {
    protocol::Packet request;
    for (const auto& [item, value] : c.cells) {
      request.cells = protocol::cell_append(request.cells, 3, item,
                                            static_cast<std::uint32_t>(value.size()), value.data());
    }
    request.cells = protocol::cell_append(request.cells, 4, 0, 3, "xyz");  // another group
    DispatchFrame frame;
    frame.request = &request;
    std::memset(frame.user_id, 'Z', sizeof frame.user_id);  // stale bytes are cleared
    read_credentials(frame);
    EXPECT_EQ(frame.user_id, c.user_id) << c.name;
    EXPECT_EQ(frame.password, c.password) << c.name;
    // Index 50 must hold a terminator even after a 54-byte value, so the cut text always ends
    // there.
    EXPECT_EQ(frame.user_id[50], '\0') << c.name;
    protocol::cell_list_free(request.cells);
  }
}

// mac_to_text hands back the same buffer on every call, so a second call overwrites text that an
// earlier caller still points to. Hex digits are upper case whatever the input.
TEST(MacToText, UpperCaseHexInOneSharedBuffer) {
  const std::uint8_t a[6] = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
  const std::uint8_t b[6] = {0xFF, 0xab, 0x0c, 0x00, 0x9D, 0xe1};
  const char* first = mac_to_text(a);
  EXPECT_STREQ(first, "02:00:00:10:20:30");
  EXPECT_EQ(mac_to_text(b), first);
  EXPECT_STREQ(first, "FF:AB:0C:00:9D:E1");
}

// Both failures are reported on stderr and return null, while stdout stays empty.
TEST(LinkSettings, UnknownInterfaceGivesNullAndReports) {
  // Read-only queries of an interface that no test creates; nothing is changed or sent.
  test::capture_start();
  EXPECT_EQ(get_link_settings("vesk-nosuch0"), nullptr);
  EXPECT_EQ(get_if_mac_text("vesk-nosuch0"), nullptr);
  EXPECT_EQ(test::capture_stdout(), "");
  const std::string err = test::capture_stderr();
  EXPECT_NE(err.find("Cannot get device settings"), std::string::npos) << err;
  EXPECT_NE(err.find("can't get hardware address\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace vesk::core
