// The maintenance handler for every function code with accepted and refused credentials, and the
// maintenance route for every sub-function. The route's frame records the replies it sends, and
// the "<sent>" line it prints marks where each was sent among the traces.
#include "handlers/maintenance.h"

#include <gtest/gtest.h>

#include <functional>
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

// Counts non-overlapping occurrences, because each search resumes past the previous match. For
// example, "aa" in "aaaa" counts 2, not 3.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++n;
  }
  return n;
}

// The appliance states that make each action succeed or fail.
void format_will(bool succeed) {
  // The failing state lists no attached device and no partitions, so the format has no disk to
  // work on.
  if (succeed) {
    fake().load_tree("handlers/two_disks");  // two disks; no resync seen
  } else {
    fake().write_file("/proc/scsi/scsi", "Attached devices:\n");  // no disk to format
    fake().write_file("/proc/partitions", "major minor  #blocks  name\n\n");
  }
}
void install_will(bool succeed) {
  // Only the succeeding case scripts the upgrade. Its run writes "success" to
  // /tmp/upgrade/message, and without that file the install run reports (11,5) = 2.
  if (succeed) {
    fake().on_command(kUpgradeScript,
                      {"", [] { fake().write_file("/tmp/upgrade/message", "success\n"); }});
  }
}
void self_update_will(bool succeed) {
  // The failing case writes nothing, so /tmp/vesk is absent.
  if (succeed) {
    // A new daemon in place that serves for a minute before it ends.
    fake().write_file("/tmp/vesk", "new daemon");
    fake().on_command("/bin/sh /tmp/cmd_sh", {"", [] { fake().pass_time(60); }});
  }  // else: no /tmp/vesk, refused with nothing run
}

class MaintenanceTest : public vesk::test::FakePlatformTest {
 protected:
  // No request packet is passed because the function code comes in directly. The trace is kept in
  // output_ for the checks.
  test::Reply handle(unsigned code, const char* password) {
    std::uint32_t length = 0;
    vesk::test::capture_start();
    const std::uint8_t* datagram = handle_maintenance({.request = nullptr,
                                                       .ifname = "eth0",
                                                       .requester = test::kRequester,
                                                       .key = test::kKey,
                                                       .user_id = "admin",
                                                       .password = password,
                                                       .datagram_length = &length},
                                                      code);
    output_ = vesk::test::capture_stdout();
    return test::decode(datagram, length, test::kKey);
  }
  std::string output_;
};

// code is the function code handed to handle_maintenance. item names the (11,item) cell, and value
// is 0 for announcing, 1 for a run that succeeded and 2 for one that failed.
struct CodeRow {
  std::string name;
  unsigned code;
  void (*prepare)(bool);
  bool action_succeeds;
  std::uint8_t item;
  int value;  // of (11,item) when accepted
  bool accepted;
};

void PrintTo(const CodeRow& row, std::ostream* os) {
  *os << row.name;
}

// Each row is doubled with a refused copy that keeps the same preparation, which gives 18 rows.
// Refusal must win even when the action would succeed.
std::vector<CodeRow> code_rows() {
  const CodeRow codes[] = {
      {"format announce", 10, format_will, true, 3, 0, true},
      {"format run", 11, format_will, true, 3, 1, true},
      {"format run failing", 11, format_will, false, 3, 2, true},
      {"install announce", 20, install_will, true, 5, 0, true},
      {"install run", 21, install_will, true, 5, 1, true},
      {"install run failing", 21, install_will, false, 5, 2, true},
      {"self-update announce", 30, self_update_will, true, 6, 0, true},
      {"self-update run", 31, self_update_will, true, 6, 1, true},
      {"self-update run failing", 31, self_update_will, false, 6, 2, true},
  };
  std::vector<CodeRow> rows;
  for (const CodeRow& row : codes) {
    rows.push_back(row);
    // Copies the row, so the refused copy prepares the appliance state exactly as the accepted row
    // does.
    CodeRow refused = row;
    refused.name += " refused";
    refused.accepted = false;
    rows.push_back(refused);
  }
  return rows;
}

class MaintenanceCode : public MaintenanceTest, public ::testing::WithParamInterface<CodeRow> {};

TEST_P(MaintenanceCode, AnswersWithAcceptedOrRefusedCredentials) {
  const CodeRow& c = GetParam();
  // Runs before the handler so that files and scripted commands are in place when it looks.
  c.prepare(c.action_succeeds);
  const test::Reply reply = handle(c.code, c.accepted ? "qorvi" : "guess");
  EXPECT_EQ(reply.header.command, 5);
  EXPECT_EQ(reply.header.subcode, 2);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.header.key, protocol::Key{});
  // The device trace opens the output in every row, refused ones included, so it is printed before
  // the credentials are checked.
  EXPECT_EQ(output_.rfind("######dev=eth0\n", 0), 0U) << output_;
  if (c.accepted) {
    EXPECT_EQ(reply.cells, (std::vector<Cell>{{0, 1, byte(1)}, {11, c.item, byte(c.value)}}));
    // Announcing codes run nothing; a run code's value shows its action's outcome.
    if (c.code % 10 == 0) {
      EXPECT_TRUE(fake().commands().empty());
    }
  } else {
    // A refusal drops the (11,item) cell entirely and leaves only (0,1) = 0.
    EXPECT_EQ(reply.cells, (std::vector<Cell>{{0, 1, byte(0)}}));
    EXPECT_TRUE(fake().commands().empty());
    EXPECT_EQ(output_.find("cmd = "), std::string::npos);  // no script printed or written
    EXPECT_EQ(output_.find("guess"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, MaintenanceCode, ::testing::ValuesIn(code_rows()),
                         vesk::test::RowName());

class MaintenanceRouteTest : public vesk::test::FakePlatformTest {
 protected:
  // Runs the route on a request with the given credentials and (11,0) value (none when empty).
  int route(const std::string& upgrade_func, const char* password = "qorvi") {
    Request request;
    request.packet.key = test::kKey;
    request.add(3, 0, "admin").add(3, 1, password);
    if (!upgrade_func.empty()) {
      request.add(11, 0, upgrade_func);
    }
    DispatchFrame frame = test::frame_for(request, test::kRequester);
    vesk::test::capture_start();
    // Stays -1 when the route ends the process: the fake throws DaemonExit there, and its status
    // is kept in exit_status_.
    int result = -1;
    try {
      result = route_maintenance(frame);
    } catch (const vesk::test::DaemonExit& exit) {
      exit_status_ = exit.status;
    }
    output_ = vesk::test::capture_stdout();
    return result;
  }
  // Marks in the output where a command ran.
  void mark(const std::string& command) {
    // When the command runs it prints "<command>" into the captured output, so tests can place it
    // relative to the kSentMark lines.
    fake().on_command(command, {"", [command] { std::printf("<%s>\n", command.c_str()); }});
  }

  std::string output_;
  int exit_status_ = -1;
};

// upgrade_func is the raw (11,0) cell text, and an empty string means no cell. result is the
// route's return value, and output is the whole expected trace.
struct NoReplyRow {
  const char* name;
  std::string upgrade_func;
  int result;
  const char* output;
};

void PrintTo(const NoReplyRow& row, std::ostream* os) {
  *os << row.name;
}

// The sub-function is the byte's value, not a digit. The character "1" is refused like 5 and 255,
// while the byte 0, or no cell at all, means init and returns 1.
std::vector<NoReplyRow> no_reply_rows() {
  return {
      {"no cell: init", "", 1, "upgrade function 0 = init\n"},
      {"0: init", byte(0), 1, "upgrade function 0 = init\n"},
      {"the digit 1 is no sub-function", "1", 0, "Data Format is faill ! -- upgrade_func \n"},
      {"5", byte(5), 0, "Data Format is faill ! -- upgrade_func \n"},
      {"255", byte(255), 0, "Data Format is faill ! -- upgrade_func \n"},
  };
}

class SubFunctionWithoutReply : public vesk::test::TableOf<MaintenanceRouteTest, NoReplyRow> {};

TEST_P(SubFunctionWithoutReply, SendsNothingAndRunsNothing) {
  const NoReplyRow& c = GetParam();
  EXPECT_EQ(route(c.upgrade_func), c.result);
  EXPECT_EQ(output_, c.output);
  EXPECT_TRUE(fake().commands().empty());
  EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Values, SubFunctionWithoutReply, ::testing::ValuesIn(no_reply_rows()),
                         vesk::test::RowName());

// Sub-function 3 deletes the /etc/vesk marker itself, with no command run and no reply sent.
TEST_F(MaintenanceRouteTest, CheckInitRemovesTheMarker) {
  fake().write_file("/etc/vesk", "");
  EXPECT_EQ(route(byte(3)), 1);
  EXPECT_EQ(output_, "upgrade function 3 = chk init\nremove /etc/vesk\n");
  EXPECT_FALSE(fake().exists("/etc/vesk"));
  EXPECT_TRUE(fake().commands().empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(MaintenanceRouteTest, FormatSendsBothReplies) {
  format_will(true);
  EXPECT_EQ(route(byte(1)), 1);
  EXPECT_EQ(output_.rfind("upgrade function 1 = format\n", 0), 0U);
  // The handler runs twice, once per reply, so the device trace appears twice.
  EXPECT_EQ(count(output_, "######dev=eth0\n"), 2U);
  // The announcing reply goes out before the format starts, the outcome after it.
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(0, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(1)}, {11, 3, byte(0)}}));
  EXPECT_EQ(test::sent_reply(1, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(1)}, {11, 3, byte(1)}}));
  // The first send comes before the format's completion text and the last send after it, which
  // shows the announcement went out before the format ran.
  EXPECT_LT(output_.find(kSentMark), output_.find("Format complete!!!"));
  EXPECT_GT(output_.rfind(kSentMark), output_.find("Format complete!!!"));
  EXPECT_FALSE(fake().commands().empty());
}

TEST_F(MaintenanceRouteTest, InstallRebootsOnlyAfterBothReplies) {
  install_will(true);
  mark("ifconfig eth0 down");
  EXPECT_EQ(route(byte(2), "qorvi"), 1);
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(1, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(1)}, {11, 5, byte(1)}}));
  const std::vector<std::string> commands = fake().command_texts();
  ASSERT_GE(commands.size(), 2U);
  // The reboot is the last command, and the interface is taken down just before it.
  EXPECT_EQ(commands[commands.size() - 2], "ifconfig eth0 down");
  EXPECT_EQ(commands.back(), "reboot");
  // The interface goes down only after the last reply was sent, so the outcome reaches the
  // requester first.
  EXPECT_GT(output_.find("<ifconfig eth0 down>"), output_.rfind(kSentMark));
}

TEST_F(MaintenanceRouteTest, InstallRunsNothingForAnotherPassword) {
  install_will(true);
  mark("ifconfig eth0 down");
  // A wrong password still makes the route return 1 and send two replies.
  EXPECT_EQ(route(byte(2), "wrong"), 1);
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(1, test::kKey).cells, (std::vector<Cell>{{0, 1, byte(0)}}));
  EXPECT_TRUE(fake().command_texts().empty());
  // The user error is traced once per handler call, so it appears twice.
  EXPECT_EQ(count(output_, "error:userid=admin"), 2U);
}

TEST_F(MaintenanceRouteTest, SelfUpdateEndsTheProcess) {
  self_update_will(true);
  // The route does not return: -1 is left in place, and exit status 0 comes from DaemonExit.
  EXPECT_EQ(route(byte(4)), -1);  // did not return
  EXPECT_EQ(exit_status_, 0);
  // Both replies go out before the process ends, and the first announces (11,6) = 0.
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(0, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(1)}, {11, 6, byte(0)}}));
}

TEST_F(MaintenanceRouteTest, SelfUpdateKeepsServingForAnotherPassword) {
  self_update_will(true);
  EXPECT_EQ(route(byte(4), "wrong"), 1);
  // A refused self-update runs nothing and the process keeps serving.
  EXPECT_EQ(exit_status_, -1);
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(1, test::kKey).cells, (std::vector<Cell>{{0, 1, byte(0)}}));
  EXPECT_TRUE(fake().commands().empty());
}

// A self-update whose new daemon never served leaves this one serving: both replies go out, the
// second with (11,6) = 2, and the process does not end.
struct FailedUpdateRow {
  const char* name;
  std::function<void()> prepare;
  bool script_runs;
};

void PrintTo(const FailedUpdateRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<FailedUpdateRow> failed_update_rows() {
  return {
      {"no /tmp/vesk", [] {}, false},
      {"/tmp/vesk is a folder", [] { fake().write_file("/tmp/vesk/x", ""); }, false},
      {"new daemon ended at once",
       [] {
         fake().write_file("/tmp/vesk", "broken");
         // The new daemon serves only four seconds, which here counts as ending at once, unlike
         // the sixty seconds of the succeeding case.
         fake().on_command("/bin/sh /tmp/cmd_sh", {"", [] { fake().pass_time(4); }});
       },
       true},
  };
}

class FailedSelfUpdate : public vesk::test::TableOf<MaintenanceRouteTest, FailedUpdateRow> {};

TEST_P(FailedSelfUpdate, KeepsServing) {
  const FailedUpdateRow& c = GetParam();
  c.prepare();
  EXPECT_EQ(route(byte(4)), 1);
  EXPECT_EQ(exit_status_, -1);
  ASSERT_EQ(sent().size(), 2U);
  EXPECT_EQ(test::sent_reply(1, test::kKey).cells,
            (std::vector<Cell>{{0, 1, byte(1)}, {11, 6, byte(2)}}));
  // The script runs only in the last row. In the first two, refusal happens before any command.
  EXPECT_EQ(fake().commands().empty(), !c.script_runs);
  // This trace text never appears when the update fails.
  EXPECT_EQ(output_.find("Upgrade vsek !!!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(NewDaemons, FailedSelfUpdate, ::testing::ValuesIn(failed_update_rows()),
                         vesk::test::RowName());

}  // namespace
}  // namespace vesk::handlers
