// The thin routes of server information and setup command: each reads the credentials, calls
// its handler once and sends what it returns. Socket -1: the send fails at its first socket
// option and nothing leaves the process.
#include "handlers/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "reply_cells.h"
#include "support/capture.h"
#include "support/fake_platform.h"

namespace vesk::handlers {
namespace {

using test::byte;
using test::Request;
using vesk::test::fake;

constexpr const char* kSent = "Can't Config SO_BINDTODEVICE to dev eth0 \n";

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++n;
  }
  return n;
}

using RoutesTest = vesk::test::FakePlatformTest;

TEST_F(RoutesTest, EachRouteSendsOneReply) {
  struct Case {
    const char* name;
    core::Route route;
    int sub_function;  // cell (0,0), or 0 for none
    std::uint32_t reply_length;
  };
  // Server information: 30 cells of the two-disk fixture. Setup: (3,2) and (0,1), 14 bytes.
  const Case cases[] = {
      {"server information", route_server_info, 0, 0},
      {"setup command", route_setup_command, 4, 22 + 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake().load_tree("handlers/two_disks");
    Request request;
    request.add(3, 0, "someone").add(3, 1, "anything");
    if (c.sub_function != 0) {
      request.add(0, 0, byte(c.sub_function));
    }
    core::DispatchFrame frame;
    frame.socket = -1;
    frame.request = &request.packet;
    vesk::test::capture_start();
    EXPECT_EQ(c.route(frame), 1);
    const std::string out = vesk::test::capture_stdout();
    EXPECT_EQ(count(out, kSent), 1U) << out;
    EXPECT_STREQ(frame.user_id, "someone");
    EXPECT_STREQ(frame.password, "anything");
    if (c.reply_length != 0) {
      EXPECT_EQ(frame.reply_length, c.reply_length);
    } else {
      EXPECT_GT(frame.reply_length, 22U);
    }
  }
}

}  // namespace
}  // namespace vesk::handlers
