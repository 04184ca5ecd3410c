// The thin routes of server information and setup command: each calls its handler once and sends
// what it returns through the frame, which records it.
#include "handlers/routes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

// Server information: 30 cells of the two-disk fixture. Setup: (3,2) and (0,1).
struct RouteRow {
  const char* name;
  Route route;
  int sub_function;  // cell (0,0), or 0 for none
  std::size_t cells;
};

void PrintTo(const RouteRow& row, std::ostream* os) {
  *os << row.name;
}
const RouteRow kRouteRows[] = {
    {"server information", route_server_info, 0, 30},
    {"setup command", route_setup_command, 4, 2},
};

class ThinRoute : public vesk::test::FakePlatformTable<RouteRow> {};

TEST_P(ThinRoute, SendsOneReply) {
  const RouteRow& c = GetParam();
  fake().load_tree("handlers/two_disks");
  Request request;
  request.add(3, 0, "someone").add(3, 1, "anything");
  if (c.sub_function != 0) {
    request.add(0, 0, byte(c.sub_function));
  }
  request.packet.key = test::kKey;
  DispatchFrame frame = test::frame_for(request, test::kRequester);
  vesk::test::capture_start();
  EXPECT_EQ(c.route(frame), 1);
  vesk::test::capture_stdout();
  EXPECT_STREQ(frame.user_id, "someone");
  EXPECT_STREQ(frame.password, "anything");
  ASSERT_EQ(sent().size(), 1U);
  EXPECT_EQ(sent()[0].size(), frame.reply_length);
  const test::Reply reply = test::sent_reply(0, test::kKey);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.cells.size(), c.cells);
}

INSTANTIATE_TEST_SUITE_P(Routes, ThinRoute, ::testing::ValuesIn(kRouteRows), vesk::test::RowName());

}  // namespace
}  // namespace vesk::handlers
