// The tray reader on fixture trees: each tray's size, model, revision and state, the traces, the
// fatal missing /proc/scsi/scsi, tray lines and partition words the reader must not trust, and
// block counts of today's disks.
#include "sysinfo/tray_disk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;

class TrayDiskTest : public test::FakePlatformTest {};

struct TrayCase {
  int tray;
  std::string size;
  std::string model;
  std::string revision;
  char state;
  std::string trace;  // what the call prints on standard output
};

struct TreeCase {
  const char* name;             // the fixture tree under tests/data/sysinfo
  std::vector<TrayCase> trays;  // read in this order from the one tree
};

void PrintTo(const TreeCase& row, std::ostream* os) {
  *os << row.name;
}

std::string tree_of(const std::string& name) {
  return "sysinfo/" + name;
}

const std::string kFlash = "flash mode and find partition\n";

std::vector<TreeCase> tree_rows() {
  const std::string m29(29, 'M');
  const std::string r19(19, 'R');
  return {
      {"two_disks",
       {{1, "976762584", "WDC WD10EARS-00Y", "80.0\n", '2', ""},
        {2, "488386584", "ST3500", "CC38A\n", '2', ""},
        {3, "0", "0", "0", '0', ""},
        {1, "976762584", "WDC WD10EARS-00Y", "80.0\n", '2', ""}}},
      {"one_disk",
       {{1, "976762584", "WDC WD10EARS-00Y", "80.0\n", '2', ""},
        {2, "0", "0", "0", '0', ""},
        {3, "0", "0", "0", '0', ""}}},
      // No post-create program: each partition of the disk is reported, the size still filled.
      {"flash_mode",
       {{1, "976762584", "WDC WD10EARS-00Y", "80.0\n", '3', kFlash + kFlash + kFlash}}},
      // Tray 2's disk is not listed: its size is "0", not tray 1's size from the call before.
      {"unlisted_disk",
       {{1, "976762584", "WDC WD10EARS-00Y", "80.0\n", '2', ""},
        {2, "0", "ST3500", "CC38A\n", '1', ""}}},
      // A single blank before "Rev:" costs the model its last character (tray 3).
      {"big_disks",
       {{1, "1953514584", "WDC WD20EARS", "51.0AB51\n", '2', ""},
        {2, "3907018584", "ST4000DM000", "CC52\n", '2', ""},
        {3, "7814026584", "HUH72808", "T7JD\n", '2', ""}}},
      {"odd_tray_lines",
       {// No "Rev:": skipped; the line of tray 10 is no line of tray 1.
        {1, "0", "0", "0", '0', ""},
        {10, "976762584", "TEN", "10\n", '2', ""},
        // "Rev:" before "Model:": skipped.
        {2, "0", "0", "0", '0', ""},
        // Over-long model and revision: cut to 29 and 19 characters.
        {3, "976762584", m29, r19, '2', ""},
        // A disk name over 7 characters: skipped rather than cut.
        {4, "0", "0", "0", '0', ""},
        // A line over 199 characters is cut there: its "Rev:" is lost, and its tail, which
        // looks like tray 6's line, is no line of its own.
        {5, "0", "0", "0", '0', ""},
        {6, "0", "0", "0", '0', ""},
        // No "Disk:": skipped.
        {7, "0", "0", "0", '0', ""},
        // An empty disk name matches no partition.
        {8, "0", "", "8\n", '1', ""}}},
  };
}

class TraysOfATree : public test::FakePlatformTable<TreeCase> {};

TEST_P(TraysOfATree, ReadInOrder) {
  const TreeCase& tree_case = GetParam();
  fake().load_tree(tree_of(tree_case.name));
  for (const auto& expected : tree_case.trays) {
    SCOPED_TRACE("tray " + std::to_string(expected.tray));
    test::capture_start();
    TrayDisk* disk = get_tray_disk(expected.tray);
    std::string out = test::capture_stdout();
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->size, expected.size);
    EXPECT_EQ(disk->model, expected.model);
    EXPECT_EQ(disk->revision, expected.revision);
    EXPECT_EQ(disk->state, expected.state);
    EXPECT_EQ(out, expected.trace);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, TraysOfATree, ::testing::ValuesIn(tree_rows()), test::RowName());

TEST_F(TrayDiskTest, MissingScsiFileEndsTheDaemon) {
  fake().load_tree("sysinfo/two_disks");
  fake().remove("/proc/scsi/scsi");
  test::capture_start();
  try {
    get_tray_disk(1);
    ADD_FAILURE() << "the daemon went on";
  } catch (const test::DaemonExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_EQ(test::capture_stdout(), "error open ScSI file");
}

TEST_F(TrayDiskTest, MissingPartitionsLeavesTheDiskUnlisted) {
  fake().load_tree("sysinfo/two_disks");
  get_tray_disk(1);  // leaves tray 1's size in the shared record
  fake().remove("/proc/partitions");
  test::capture_start();
  TrayDisk* disk = get_tray_disk(2);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_NE(test::capture_stderr().find("/proc/partitions: "), std::string::npos);
  EXPECT_EQ(disk->state, '1');
  EXPECT_STREQ(disk->size, "0");
  EXPECT_STREQ(disk->model, "ST3500");
}

// The three trays of a server information reply come from one reading of the files: each record
// and the lines printed are those of get_tray_disk for trays 1, 2 and 3 in turn, also when
// /proc/partitions is missing.
struct AtOnceRow {
  std::string name;  // the tree, and whether /proc/partitions is gone
  std::string tree;
  bool without_partitions;
};

void PrintTo(const AtOnceRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<AtOnceRow> at_once_rows() {
  std::vector<AtOnceRow> rows;
  for (const char* tree :
       {"two_disks", "one_disk", "flash_mode", "unlisted_disk", "big_disks", "odd_tray_lines"}) {
    rows.push_back({tree, tree, false});
    rows.push_back({std::string(tree) + " without partitions", tree, true});
  }
  return rows;
}

class AllTraysAtOnce : public test::FakePlatformTable<AtOnceRow> {};

TEST_P(AllTraysAtOnce, AsOneByOne) {
  const AtOnceRow& c = GetParam();
  fake().load_tree(tree_of(c.tree));
  if (c.without_partitions) {
    fake().remove("/proc/partitions");
  }
  std::vector<TrayDisk> one_by_one;
  test::capture_start();
  for (int tray = 1; tray <= 3; ++tray) {
    one_by_one.push_back(*get_tray_disk(tray));
  }
  const std::string out_one_by_one = test::capture_stdout();
  const std::string err_one_by_one = test::capture_stderr();

  TrayDisk at_once[3] = {};
  test::capture_start();
  get_tray_disks(at_once);
  EXPECT_EQ(test::capture_stdout(), out_one_by_one);
  EXPECT_EQ(test::capture_stderr(), err_one_by_one);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("tray " + std::to_string(i + 1));
    EXPECT_STREQ(at_once[i].size, one_by_one[i].size);
    EXPECT_STREQ(at_once[i].model, one_by_one[i].model);
    EXPECT_STREQ(at_once[i].revision, one_by_one[i].revision);
    EXPECT_EQ(at_once[i].state, one_by_one[i].state);
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, AllTraysAtOnce, ::testing::ValuesIn(at_once_rows()),
                         test::RowName());

// find_disk_partitions on its own: words over their buffers, the 4096-byte limit.
struct ScanRow {
  const char* tree;
  const char* disk;
  const char* size;
  char state;

  std::string name() const { return std::string(tree) + " " + disk; }
};

void PrintTo(const ScanRow& row, std::ostream* os) {
  *os << row.name();
}

struct ScanRowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return test::camel_case(info.param.name());
  }
};

const ScanRow kScanRows[] = {
    {"odd_partitions", "sda", "976762584", '2'},
    // A block count of 21 digits is no disk: the line is skipped.
    {"odd_partitions", "sdb", "unset", '1'},
    // A name of 12 characters is skipped, not cut to one that might match.
    {"odd_partitions", "sdccccccc", "unset", '1'},
    // 20 digits are read whole.
    {"odd_partitions", "sdd", "12345678901234567890", '2'},
    // The line ending at byte 4096 counts; the one across the limit and those behind do not.
    {"long_partitions", "sdx", "976762584", '2'},
    {"long_partitions", "sdy", "unset", '1'},
    {"long_partitions", "sdz", "unset", '1'},
};

class PartitionScan : public test::FakePlatformTable<ScanRow> {};

TEST_P(PartitionScan, KeepsToItsLimits) {
  const ScanRow& c = GetParam();
  fake().load_tree(tree_of(c.tree));
  TrayDisk record{"unset", "model", "rev", '1'};
  test::capture_start();
  EXPECT_EQ(find_disk_partitions(c.disk, &record), 0U);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_STREQ(record.size, c.size);
  EXPECT_EQ(record.state, c.state);
  EXPECT_STREQ(record.model, "model");
}

INSTANTIATE_TEST_SUITE_P(Trees, PartitionScan, ::testing::ValuesIn(kScanRows), ScanRowName());

TEST(BlocksFromText, DecimalPrefixSaturating) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"976762584", 976762584ULL},
      {"1953514584", 1953514584ULL},  // 2 TB: ten digits
      {"3907018584", 3907018584ULL},  // 4 TB
      {"7814026584", 7814026584ULL},  // 8 TB: above 32 bits
      {"512\n", 512},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 18446744073709551615ULL},
      {"99999999999999999999", 18446744073709551615ULL},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blocks_from_text(c.text), c.value) << (c.text ? c.text : "null");
  }
}

}  // namespace
}  // namespace vesk::sysinfo
