// One reading of /proc/partitions and of the post-create program for a whole server information
// reply: the trays, md0's size and the post-create switch read through one DiskFiles give what
// readings of their own give, with the same lines printed: for ordinary trees, for a table longer
// than the trays' first read (md0 and a tray disk behind it), for a table handed out in small
// pieces, for a read error part way, and when the table is missing (md0's size ends the daemon).
#include "sysinfo/disk_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"
#include "sysinfo/identity.h"
#include "sysinfo/raid.h"
#include "sysinfo/tray_disk.h"

namespace vesk::sysinfo {
namespace {

using test::fake;

struct Row {
  std::string name;
  std::string tree;
  enum Change {
    kNone,
    kLongTable,
    kLongTableInPieces,
    kPieces,
    kReadError,
    kMissing,
    kNoPostCreate
  } change;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// The two_disks table with sdb and md0 pushed behind the first 4096 bytes.
std::string long_table() {
  std::string text = "major minor  #blocks  name\n\n   8        0  976762584 sda\n";
  while (text.size() < 4200) {
    text += "   7        1      10240 loop1\n";
  }
  return text + "   8       16  488386584 sdb\n   9        0 1463087024 md0\n";
}

std::vector<Row> rows() {
  std::vector<Row> rows;
  for (const char* tree : {"two_disks", "one_disk", "flash_mode", "unlisted_disk", "big_disks"}) {
    rows.push_back({tree, tree, Row::kNone});
  }
  rows.push_back({"table longer than the first read", "two_disks", Row::kLongTable});
  rows.push_back({"table in pieces", "two_disks", Row::kPieces});
  rows.push_back({"long table in pieces", "two_disks", Row::kLongTableInPieces});
  rows.push_back({"read error part way", "two_disks", Row::kReadError});
  rows.push_back({"table missing", "two_disks", Row::kMissing});
  rows.push_back({"no post create program", "flash_mode", Row::kNoPostCreate});
  return rows;
}

// What a reply's readers give: the trays, md0's size, the post-create switch, the lines printed
// on standard output and error, and whether the daemon was ended.
struct Outcome {
  std::array<TrayDisk, 3> trays{};
  std::string md0;
  std::string post_create;
  std::string out;
  std::string err;
  bool ended = false;
};

void expect_same(const Outcome& got, const Outcome& alone) {
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("tray " + std::to_string(i + 1));
    EXPECT_STREQ(got.trays[i].size, alone.trays[i].size);
    EXPECT_STREQ(got.trays[i].model, alone.trays[i].model);
    EXPECT_STREQ(got.trays[i].revision, alone.trays[i].revision);
    EXPECT_EQ(got.trays[i].state, alone.trays[i].state);
  }
  EXPECT_EQ(got.md0, alone.md0);
  EXPECT_EQ(got.post_create, alone.post_create);
  EXPECT_EQ(got.out, alone.out);
  EXPECT_EQ(got.err, alone.err);
  EXPECT_EQ(got.ended, alone.ended);
}

class OneReadingPerReply : public test::FakePlatformTable<Row> {
 protected:
  void SetUp() override {
    test::FakePlatformTable<Row>::SetUp();
    const Row& c = GetParam();
    fake().load_tree("sysinfo/" + c.tree);
    switch (c.change) {
      case Row::kLongTable:
        fake().write_file("/proc/partitions", long_table());
        break;
      case Row::kLongTableInPieces:
        fake().write_file("/proc/partitions", long_table());
        fake().limit_reads(100);
        break;
      case Row::kPieces:
        fake().limit_reads(7);
        break;
      case Row::kReadError:
        fake().inject({test::SeamCall::kRead, EIO, "/proc/partitions", 120});
        break;
      case Row::kMissing:
        fake().remove("/proc/partitions");
        break;
      case Row::kNoPostCreate:
        fake().remove("/app/bin/post_create");
        break;
      case Row::kNone:
        break;
    }
  }
};

TEST_P(OneReadingPerReply, GivesWhatSeparateReadingsGive) {
  Outcome alone;
  std::array<char, 100> buffer{};
  test::capture_start();
  for (int tray = 1; tray <= 3; ++tray) {
    alone.trays[tray - 1] = *get_tray_disk(tray);
  }
  try {
    get_md0_size(buffer);
    alone.md0 = buffer.data();
    buffer.fill('\0');
    get_post_create_flag(buffer);
    alone.post_create = buffer.data();
  } catch (const test::DaemonExit&) {
    alone.ended = true;
  }
  alone.out = test::capture_stdout();
  alone.err = test::capture_stderr();
  EXPECT_EQ(fake().files_open(), 0U);

  Outcome shared;
  buffer.fill('\0');
  test::capture_start();
  {
    DiskFiles files;
    get_tray_disks(shared.trays, files);
    try {
      get_md0_size(buffer, files);
      shared.md0 = buffer.data();
      buffer.fill('\0');
      get_post_create_flag(buffer, files);
      shared.post_create = buffer.data();
    } catch (const test::DaemonExit&) {
      shared.ended = true;
    }
  }
  shared.out = test::capture_stdout();
  shared.err = test::capture_stderr();
  EXPECT_EQ(fake().files_open(), 0U);
  expect_same(shared, alone);
}

INSTANTIATE_TEST_SUITE_P(Trees, OneReadingPerReply, ::testing::ValuesIn(rows()), test::RowName());

class DiskFilesTest : public test::FakePlatformTest {};

// The long table: the trays see only the first read, so sdb is not listed for them (size "0"),
// while md0's size, read line by line to the end, is found behind it.
TEST_F(DiskFilesTest, TraysSeeTheFirstReadMd0TheWholeTable) {
  fake().load_tree("sysinfo/two_disks");
  fake().write_file("/proc/partitions", long_table());
  DiskFiles files;
  std::array<TrayDisk, 3> trays{};
  get_tray_disks(trays, files);
  EXPECT_STREQ(trays[0].size, "976762584");
  EXPECT_EQ(trays[0].state, '2');
  EXPECT_STREQ(trays[1].size, "0");
  EXPECT_EQ(trays[1].state, '1');
  std::array<char, 100> size{};
  get_md0_size(size, files);
  EXPECT_STREQ(size.data(), "1463087024");
}

// Read in the other order (md0's size first), the trays still see the table from its start.
TEST_F(DiskFilesTest, TraysAfterMd0ReadTheTableAnew) {
  fake().load_tree("sysinfo/two_disks");
  DiskFiles files;
  std::array<char, 100> size{};
  get_md0_size(size, files);
  EXPECT_STREQ(size.data(), "1463087024");
  std::array<TrayDisk, 3> trays{};
  get_tray_disks(trays, files);
  EXPECT_STREQ(trays[0].size, "976762584");
  EXPECT_STREQ(trays[1].size, "488386584");
}

}  // namespace
}  // namespace vesk::sysinfo
