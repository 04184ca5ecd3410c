// The server information reply built from fixture trees: cell order and values on a two-disk
// appliance, the cells that depend on /tmp/rss and /hddboot, disks too large for 32 bits, and
// the same answer whatever the credentials.
#include "handlers/server_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

// Fixture for the server information reply: each test loads or edits a fake file tree, then calls
// build(), which captures stdout around build_server_info_reply so the reply and the printed log
// can both be checked.
class ServerInfoTest : public vesk::test::FakePlatformTest {
 protected:
  // The defaults are the credentials used by most tests. Each call overwrites output_ and raw_, so
  // a test that builds twice must copy them between calls, as SameReplyWhateverTheCredentials
  // does.
  test::Reply build(const char* user_id = "admin", const char* password = "qorvi") {
    std::uint32_t length = 0;
    vesk::test::capture_start();
    const std::uint8_t* datagram = build_server_info_reply({.requester = test::kRequester,
                                                            .key = test::kKey,
                                                            .user_id = user_id,
                                                            .password = password,
                                                            .datagram_length = &length});
    output_ = vesk::test::capture_stdout();
    // raw_ keeps the encoded datagram bytes, not the decoded cells, so comparing it checks the
    // scrambled wire form as well.
    raw_.assign(reinterpret_cast<const char*>(datagram), length);
    return test::decode(datagram, length, test::kKey);
  }
  std::string output_;
  std::string raw_;
};

// The cells after the RAID status, with the service readers' defaults.
std::vector<Cell> service_cells(const char* post_create) {
  // Ten cells, so the twenty fixed cells of ThirtyCellsOnTwoDisks plus these make thirty. Only
  // post_create varies: "1" on the two-disk tree, "0" on the large-disk tree.
  return {
      {6, 0, "0"},  {7, 0, "0"},      {8, 0, "0"},          {9, 0, "0"}, {1, 13, "0"},
      {1, 15, "0"}, {1, 14, byte(0)}, {11, 1, post_create}, {4, 5, ""},  {0, 2, "1.0.6.K3981"},
  };
}

// Order traced by the expected list: the two leading cells (3,2) and (0,1), then three trays of
// five cells (4,0) to (4,4), then (5,0) level, (5,1) md0 size and (5,2) status, then the service
// cells. The third tray is all zeros because the fixture has two disks.
TEST_F(ServerInfoTest, ThirtyCellsOnTwoDisks) {
  fake().load_tree("handlers/two_disks");
  const test::Reply reply = build();
  EXPECT_EQ(reply.header.command, 2);
  EXPECT_EQ(reply.header.subcode, 2);
  EXPECT_EQ(reply.header.address, test::kRequester);
  EXPECT_EQ(reply.header.key, protocol::Key{});  // the key scrambles, it is not sent back

  const std::string disk_blocks = bytes({0xD8, 0x36, 0x38, 0x3A});  // 976762584
  std::vector<Cell> expected = {
      {3, 2, byte(1)},
      {0, 1, byte(1)},
      {4, 0, byte(1)},
      {4, 1, disk_blocks},
      {4, 2, "WDC WD10EARS-00Y"},
      {4, 3, "80.0\n"},
      {4, 4, "2"},
      {4, 0, byte(2)},
      {4, 1, disk_blocks},
      {4, 2, "ST31000528AS"},
      {4, 3, "CC38\n"},
      {4, 4, "2"},
      {4, 0, byte(3)},
      {4, 1, bytes({0, 0, 0, 0})},
      {4, 2, "0"},
      {4, 3, "0"},
      {4, 4, "0"},
      {5, 0, "1"},
      {5, 1, bytes({0x00, 0x7B, 0x28, 0x3A, 0, 0, 0, 0})},  // 975731456
      {5, 2, "RAID1 OK\n"},
  };
  // Twenty cells plus the ten service cells give the thirty the test name states.
  for (const Cell& cell : service_cells("1")) {
    expected.push_back(cell);
  }
  EXPECT_EQ(reply.cells, expected);
  // The RAID type appears only in the log, so it is checked in output_, not among the cells.
  EXPECT_NE(output_.find("RAID Type=1 \n"), std::string::npos);
}

// One row per removed path: the reply length that results and the expected (5,0) cell at index 17.
struct MissingRow {
  const char* name;
  const char* removed;
  std::size_t cells;
  Cell raid_level;
};

void PrintTo(const MissingRow& row, std::ostream* os) {
  *os << row.name;
}
// Removing /tmp/rss drops only the status cell, giving 29 cells with the level still "1". Removing
// /hddboot keeps all 30 cells but turns the level into "N".
const MissingRow kMissingRows[] = {
    {"no /tmp/rss: no status cell", "/tmp/rss", 29, {5, 0, "1"}},
    {"no /hddboot: level N", "/hddboot", 30, {5, 0, "N"}},
};

class ServerInfoWithout : public ServerInfoTest,
                          public ::testing::WithParamInterface<MissingRow> {};

TEST_P(ServerInfoWithout, StatusFileOrMarker) {
  const MissingRow& c = GetParam();
  fake().load_tree("handlers/two_disks");
  fake().remove(c.removed);
  const test::Reply reply = build();
  ASSERT_EQ(reply.cells.size(), c.cells);
  // Index 17 is (5,0) in both rows, because each removal only affects cells at or after it.
  EXPECT_EQ(reply.cells[17], c.raid_level);
  EXPECT_EQ(reply.cells[18].group, 5);
  EXPECT_EQ(reply.cells[18].item, 1);
  // Without the status cell (5,1) is followed directly by (6,0).
  const Cell& next = reply.cells[19];
  // The expected follower is chosen from the row's count: 29 means (5,2) is absent, so (6,0) sits
  // at 19; 30 means (5,2) is still there.
  const int expected_group = c.cells == 29 ? 6 : 5;
  const int expected_item = c.cells == 29 ? 0 : 2;
  EXPECT_EQ(next.group, expected_group);
  EXPECT_EQ(next.item, expected_item);
}

INSTANTIATE_TEST_SUITE_P(Missing, ServerInfoWithout, ::testing::ValuesIn(kMissingRows),
                         vesk::test::RowName());

// The status line is read into a 100-byte buffer: 99 characters, the line end among them, and the
// terminating zero. Longer lines keep their first 99 characters.
struct StatusRow {
  const char* name;
  std::string file;
  std::string cell;
};

void PrintTo(const StatusRow& row, std::ostream* os) {
  *os << row.name;
}
// First row: 98 characters plus '\n' are 99 and fit, so the cell keeps the line end. Second row:
// 99 characters fill the space, so the '\n' is left out and the cell holds exactly 99 'l's.
const StatusRow kStatusRows[] = {
    {"98 characters and the line end", std::string(98, 's') + "\n", std::string(98, 's') + "\n"},
    {"99 characters lose the line end", std::string(99, 'l') + "\n", std::string(99, 'l')},
};

class ServerInfoStatusLine : public ServerInfoTest,
                             public ::testing::WithParamInterface<StatusRow> {};

TEST_P(ServerInfoStatusLine, ArrivesWholeUpToNinetyNineCharacters) {
  const StatusRow& c = GetParam();
  fake().load_tree("handlers/two_disks");
  // The second line is appended to show that only the first line reaches the cell.
  fake().write_file("/tmp/rss", c.file + "second line\n");
  const test::Reply reply = build();
  ASSERT_EQ(reply.cells.size(), 30U);
  // With all thirty cells present, index 19 is the status cell (5,2).
  EXPECT_EQ(reply.cells[19], (Cell{5, 2, c.cell}));
}

INSTANTIATE_TEST_SUITE_P(Lines, ServerInfoStatusLine, ::testing::ValuesIn(kStatusRows),
                         vesk::test::RowName());

// The large-disk tree gives 29 cells and level "N", with no status cell. The service cells
// therefore start at index 19, and post_create is "0".
TEST_F(ServerInfoTest, DisksBeyond32Bits) {
  fake().load_tree("handlers/large_disks");
  const test::Reply reply = build();
  ASSERT_EQ(reply.cells.size(), 29U);
  // 5860522584 and 4294967296 blocks do not fit the 4-byte tray cell: both saturate.
  EXPECT_EQ(reply.cells[3], (Cell{4, 1, bytes({0xFF, 0xFF, 0xFF, 0xFF})}));
  EXPECT_EQ(reply.cells[8], (Cell{4, 1, bytes({0xFF, 0xFF, 0xFF, 0xFF})}));
  EXPECT_EQ(reply.cells[17], (Cell{5, 0, "N"}));
  // 11721045168 = 0x2_BAA0_F4B0: the md0 cell carries all 64 bits.
  EXPECT_EQ(reply.cells[18], (Cell{5, 1, bytes({0xB0, 0xF4, 0xA0, 0xBA, 0x02, 0, 0, 0})}));
  const std::vector<Cell> tail(reply.cells.begin() + 19, reply.cells.end());
  EXPECT_EQ(tail, service_cells("0"));
}

TEST_F(ServerInfoTest, NoMd0GivesEightZeroBytes) {
  fake().load_tree("handlers/two_disks");
  // The replacement table lists only sda, so md0 and sdb both disappear from it.
  fake().write_file("/proc/partitions",
                    "major minor  #blocks  name\n\n   8        0  976762584 sda\n");
  const test::Reply reply = build();
  ASSERT_GE(reply.cells.size(), 19U);
  // Without md0 the (5,1) cell keeps its 8-byte width, filled with zeros, instead of being
  // dropped.
  EXPECT_EQ(reply.cells[18], (Cell{5, 1, std::string(8, '\0')}));
  EXPECT_EQ(reply.cells[8], (Cell{4, 1, bytes({0, 0, 0, 0})}));  // sdb no longer listed
  // Index 11 is the second tray's (4,4), which falls from "2" to "1" once sdb is no longer in the
  // partition table.
  EXPECT_EQ(reply.cells[11], (Cell{4, 4, "1"}));
}

// The key stays the same across builds, so byte-identical datagrams show that the credentials
// shape neither the cells nor their scrambling.
TEST_F(ServerInfoTest, SameReplyWhateverTheCredentials) {
  fake().load_tree("handlers/two_disks");
  build("admin", "qorvi");
  const std::string accepted = raw_;
  ASSERT_FALSE(accepted.empty());
  const std::pair<const char*, const char*> others[] = {
      {"admin", "wrong"}, {"", ""}, {"guest", "qorvi"}};
  for (const auto& [user_id, password] : others) {
    // Labels any failure with the credential pair that caused it.
    SCOPED_TRACE(std::string(user_id) + "/" + password);
    build(user_id, password);
    EXPECT_EQ(raw_, accepted);
  }
}

// No tree is loaded here, so the fake platform lacks /proc/scsi/scsi. The fake reports the
// daemon's exit as a DaemonExit exception, which is caught here.
TEST_F(ServerInfoTest, MissingScsiFileEndsTheDaemon) {
  // /proc/scsi/scsi is required: the daemon ends with status 1 and nothing is built.
  std::uint32_t length = 0;
  vesk::test::capture_start();
  try {
    build_server_info_reply({.requester = test::kRequester,
                             .key = test::kKey,
                             .user_id = "",
                             .password = "",
                             .datagram_length = &length});
    // capture_stdout runs on both paths, so the capture started at 260 always ends before the test
    // finishes.
    vesk::test::capture_stdout();
    FAIL() << "the daemon did not end";
  } catch (const vesk::test::DaemonExit& exit) {
    vesk::test::capture_stdout();
    EXPECT_EQ(exit.status, 1);
  }
}

}  // namespace
}  // namespace vesk::handlers
