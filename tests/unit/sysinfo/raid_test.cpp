// The data volume readers on fixture trees: RAID level from /proc/mdstat, md0's size from
// /proc/partitions, the firmware's status line, and the two fatal missing /proc files.
#include "sysinfo/raid.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;

class RaidTest : public test::FakePlatformTest {};

// Rows named after their fixture tree under tests/data/sysinfo.
std::string tree_of(const char* name) {
  return std::string("sysinfo/") + name;
}

struct LevelRow {
  const char* name;  // the tree
  const char* level;
  const char* trace;
};

void PrintTo(const LevelRow& row, std::ostream* os) {
  *os << row.name;
}

const LevelRow kLevelRows[] = {
    {"mdstat_raid1", "1", ""},
    {"mdstat_linear", "J", ""},
    {"mdstat_raid0", "0", ""},
    {"mdstat_raid5", "5", ""},
    {"mdstat_raid6", "N", ""},
    // md10's line comes first and is linear; md0's is raid0.
    {"mdstat_md10_first", "0", ""},
    {"mdstat_no_md0", "N", ""},
    // Without the firmware's marker the level is not looked up at all.
    {"mdstat_no_hddboot", "N", "error open hddboot file"},
};

class RaidLevel : public test::FakePlatformTable<LevelRow> {};

TEST_P(RaidLevel, ComesFromTheMd0Line) {
  const LevelRow& c = GetParam();
  fake().load_tree(tree_of(c.name));
  std::array<char, 100> level;
  level.fill('x');
  test::capture_start();
  EXPECT_EQ(get_raid_level(level), 0U);
  EXPECT_EQ(test::capture_stdout(), c.trace);
  EXPECT_STREQ(level.data(), c.level);
}

INSTANTIATE_TEST_SUITE_P(Trees, RaidLevel, ::testing::ValuesIn(kLevelRows), test::RowName());

TEST_F(RaidTest, LevelFitsATwoByteBuffer) {
  fake().load_tree("sysinfo/mdstat_linear");
  std::array<char, 4> buffer{'x', 'x', 'x', '!'};
  get_raid_level(std::span<char>(buffer.data(), 2));
  EXPECT_EQ(buffer[0], 'J');
  EXPECT_EQ(buffer[1], '\0');
  EXPECT_EQ(buffer[2], 'x');
}

struct SizeRow {
  const char* name;  // the tree
  const char* size;
};

void PrintTo(const SizeRow& row, std::ostream* os) {
  *os << row.name;
}

const SizeRow kSizeRows[] = {
    {"two_disks", "1463087024"},
    // Above 32 bits and eleven digits: read whole.
    {"big_disks", "11721045168"},
    {"one_disk", "0"},
    {"md0p1_only", "0"},
    // A block count of 21 digits is skipped, not cut.
    {"odd_partitions", "0"},
};

class Md0Size : public test::FakePlatformTable<SizeRow> {};

TEST_P(Md0Size, ComesFromPartitions) {
  const SizeRow& c = GetParam();
  fake().load_tree(tree_of(c.name));
  std::array<char, 100> size{};
  test::capture_start();
  EXPECT_EQ(get_md0_size(size), 0U);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_STREQ(size.data(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Trees, Md0Size, ::testing::ValuesIn(kSizeRows), test::RowName());

struct MissingRow {
  const char* name;
  const char* remove;
  unsigned (*reader)(std::span<char>);
  const char* message;
};

void PrintTo(const MissingRow& row, std::ostream* os) {
  *os << row.name;
}

const MissingRow kMissingRows[] = {
    {"level", "/proc/mdstat", get_raid_level, "error open RAID file"},
    {"md0 size", "/proc/partitions", get_md0_size, "error open PARTITIONS_PATH file"},
};

class MissingProcFile : public test::FakePlatformTable<MissingRow> {};

TEST_P(MissingProcFile, EndsTheDaemon) {
  const MissingRow& c = GetParam();
  fake().load_tree("sysinfo/two_disks");
  fake().write_file("/hddboot", "");
  fake().write_file("/proc/mdstat", "md0 : active raid1 sdb2[1] sda2[0]\n");
  fake().remove(c.remove);
  std::array<char, 100> buffer{};
  test::capture_start();
  try {
    c.reader(buffer);
    ADD_FAILURE() << "the daemon went on";
  } catch (const test::DaemonExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(test::capture_stdout(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Readers, MissingProcFile, ::testing::ValuesIn(kMissingRows),
                         test::RowName());

struct StatusRow {
  const char* name;  // the tree
  unsigned result;
  std::string value;
  std::string trace;
};

void PrintTo(const StatusRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<StatusRow> status_rows() {
  const std::string start = "start get_raid_status \n";
  const std::string s99(99, 'S');
  return {
      {"rss_two_lines", 0, "RAID 1 OK\n", start + "get_raid_status=RAID 1 OK\n"},
      // An empty file leaves the caller's buffer as it was.
      {"rss_empty", 0, "kept", start},
      // A line over 99 characters is cut there; the rest of it is never read.
      {"rss_long_line", 0, s99, start + "get_raid_status=" + s99},
      {"two_disks", 1, "kept", start},
  };
}

class RaidStatusLine : public test::FakePlatformTable<StatusRow> {};

TEST_P(RaidStatusLine, IsTheFilesFirstLine) {
  const StatusRow& c = GetParam();
  fake().load_tree(tree_of(c.name));
  std::array<char, 100> status{"kept"};
  test::capture_start();
  EXPECT_EQ(get_raid_status(status), c.result);
  EXPECT_EQ(test::capture_stdout(), c.trace);
  EXPECT_EQ(std::string(status.data()), c.value);
}

INSTANTIATE_TEST_SUITE_P(Trees, RaidStatusLine, ::testing::ValuesIn(status_rows()),
                         test::RowName());

TEST_F(RaidTest, StatusLineCutToTheCallersBuffer) {
  fake().load_tree("sysinfo/rss_two_lines");
  std::array<char, 8> buffer{};
  buffer.fill('x');
  get_raid_status(std::span<char>(buffer.data(), 5));
  EXPECT_STREQ(buffer.data(), "RAID");
  EXPECT_EQ(buffer[5], 'x');
}

}  // namespace
}  // namespace vesk::sysinfo
