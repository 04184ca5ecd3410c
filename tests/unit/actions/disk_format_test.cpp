// Disk format and the RAID build monitor through the recording seam: the format script's bytes for
// each set of disks, and the monitor's look times with /tmp/mds scripted per look.
#include "actions/disk_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;

// Builds the exact text the monitor is expected to run, trailing newline included. The fake
// matches commands by their whole text, so the monitor must produce these bytes for a scripted
// handler to fire. The sed range runs from the line that starts with the array name to the next md
// line. The cut steps keep what lies between "]" and "=".
std::string monitor_command(const std::string& array) {
  return "cat /proc/mdstat|sed -n '/^" + array +
         "/,/^md[0-9]/p'|grep resync|cut -d] -f2|cut -d= -f1 > /tmp/mds\n";
}

// Disks in trays 1 and 2 as the kernel lists them.
void put_disks(bool sda, bool sdb) {
  // The header lines are always written. With neither disk present only they remain, which is the
  // no-disk case.
  std::string scsi = "Attached devices:\n";
  std::string partitions = "major minor  #blocks  name\n\n";
  if (sda) {
    // Tray 1 is sda. Its partition 3 is the one that becomes a member of the mirror.
    scsi += "  Vantor: Tray:1 Disk:sda Model:WDC WD10EARS  Rev:80.0\n";
    partitions += "   8        0  976762584 sda\n   8        3     514048 sda3\n";
  }
  if (sdb) {
    scsi += "  Vantor: Tray:2 Disk:sdb Model:ST31000528AS  Rev:CC38\n";
    partitions += "   8       16  976762584 sdb\n   8       19     514048 sdb3\n";
  }
  // Both kernel listings are rewritten on each call, so a test sees only the disks named in its
  // own call.
  fake().write_file("/proc/scsi/scsi", scsi);
  fake().write_file("/proc/partitions", partitions);
  fake().write_file("/app/bin/post_create", "#!/bin/sh\n");
}

// /tmp/mds as the monitor command leaves it at each look: `resync_at(now)` says whether the array
// still shows a resynchronisation at that virtual time.
void script_monitor(const std::string& array, std::function<bool(unsigned long)> resync_at) {
  // The handler gives no piped output. Instead its callback rewrites /tmp/mds on every run, using
  // the fake clock at that moment, so each look sees the state for its own time rather than one
  // fixed file.
  fake().on_command(monitor_command(array),
                    {"", [resync_at] {
                       // While `resync_at` holds, the file gets a line containing "resync".
                       // Otherwise it is emptied, not removed.
                       fake().write_file("/tmp/mds", resync_at(fake().clock())
                                                         ? " resync =  3.1% (1/2) finish=9min\n"
                                                         : "");
                     }});
}

// Collects the virtual times at which one command text ran, in recording order, so a test can
// compare the whole look schedule.
std::vector<unsigned long> command_times(const std::string& text) {
  std::vector<unsigned long> times;
  for (const auto& record : fake().commands()) {
    if (record.text == text) {
      times.push_back(record.at);
    }
  }
  return times;
}

// The script block that visits every md array listed in /proc/mdstat, creating its device node if
// absent, then releasing and stopping it before any disk is repartitioned.
const std::string kStopArrays =
    "mdlist=`cat /proc/mdstat|awk '/^md/{print substr($1,3)}'`\n"
    "for mdnum in $mdlist\ndo\n\tif [ ! -e /dev/md$mdnum ];then\n"
    "\t\tmknod /dev/md$mdnum b 9 $mdnum\n\tfi\n\tswapoff /dev/md$mdnum\n"
    "\tumount /dev/md$mdnum\n\tmdadm --stop /dev/md$mdnum\ndone\n";

using DiskFormatTest = test::FakePlatformTest;

// One set of disks: the fdisk lines expected for the disks present, the tail of the mdadm create
// line, and the byte length of the whole script.
struct DisksRow {
  const char* name;
  bool sda;
  bool sdb;
  std::string fdisk;
  std::string tail;
  // Example: 541 with both disks and 500 with one. The second fdisk line adds 39 bytes, and
  // "/dev/sdb3" is two bytes longer than "missing", giving 41.
  std::size_t size;
};

void PrintTo(const DisksRow& row, std::ostream* os) {
  *os << row.name;
}
// An absent disk becomes "missing" in its own slot, so sda's slot stays first and sdb's second.
// With --raid-devices=2 kept, the mirror is created with one member.
const DisksRow kDisksRows[] = {
    {"both", true, true,
     "/sbin/fdisk /dev/sda < /etc/fdisk.conf\n/sbin/fdisk /dev/sdb < /etc/fdisk.conf\n",
     " --raid-devices=2 /dev/sda3 /dev/sdb3 --run\n", 541},
    {"only the first", true, false, "/sbin/fdisk /dev/sda < /etc/fdisk.conf\n",
     " --raid-devices=2 /dev/sda3 missing --run\n", 500},
    {"only the second", false, true, "/sbin/fdisk /dev/sdb < /etc/fdisk.conf\n",
     " --raid-devices=2 missing /dev/sdb3 --run\n", 500},
};

class FormatScript : public test::FakePlatformTable<DisksRow> {};

TEST_P(FormatScript, ForEachSetOfDisks) {
  const DisksRow& c = GetParam();
  put_disks(c.sda, c.sdb);
  // Capture starts before the call so everything format_disks prints is kept.
  test::capture_start();
  EXPECT_EQ(format_disks(), 0U);
  const std::string out = test::capture_stdout();
  // Both zero-superblock lines appear whichever disks are present. Only the fdisk lines and the
  // create tail vary.
  const std::string expected = "#!/bin/sh\numount /boot\n" + kStopArrays + c.fdisk +
                               "mdadm --zero-superblock /dev/sda*\n"
                               "mdadm --zero-superblock /dev/sdb*\n"
                               "/bin/mdadm --create /dev/md11 --force --level=1" +
                               c.tail + "/sbin/mkfs.minix -v /dev/md11\nmount /dev/md11 /boot\n";
  EXPECT_EQ(fake().read_file("/var/tmp/cmd_sh"), expected);
  EXPECT_EQ(expected.size(), c.size);
  // rfind at position 0 tests a prefix: the output must begin with the echoed script and its size.
  EXPECT_EQ(out.rfind("cmd = " + expected + "\n cmd size=" + std::to_string(expected.size()), 0),
            0U);
  // Exactly three commands, in this order, ending with a single monitor look.
  EXPECT_EQ(fake().command_texts(),
            (std::vector<std::string>{"/bin/chmod +x /tmp/cmd_sh", "/bin/sh /tmp/cmd_sh &",
                                      monitor_command("md11")}));
  // No monitor handler is registered, so /tmp/mds is never written and the look at 5 seconds finds
  // no resync.
  EXPECT_EQ(fake().clock(), 10U);  // one look at 5 seconds, then 5 more
  // find rather than equality, because more output precedes the banner.
  EXPECT_NE(out.find("=======================\nFormat complete!!!\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Disks, FormatScript, ::testing::ValuesIn(kDisksRows), test::RowName());

TEST_F(DiskFormatTest, NoDiskWritesAndRunsNothing) {
  // Only the header lines are left, so no disk is listed.
  put_disks(false, false);
  EXPECT_EQ(format_disks(), 1U);
  EXPECT_FALSE(fake().exists("/var/tmp/cmd_sh"));
  // The script file is absent and the command record is empty, so a missing disk stops everything
  // before any write.
  EXPECT_TRUE(fake().commands().empty());
}

TEST_F(DiskFormatTest, Md11StillResyncingFails) {
  put_disks(true, true);
  // Every look still sees a resync.
  script_monitor("md11", [](unsigned long) { return true; });
  test::capture_start();
  EXPECT_EQ(format_disks(), 1U);
  const std::string out = test::capture_stdout();
  // Seven looks, at 5 through 35, end at 35. That is the same end as the limit-30 row of
  // kLookRows.
  EXPECT_EQ(fake().clock(), 35U);
  EXPECT_NE(out.find("building RAID md11 Fail \n=======================\nBuilding md11 fail!!!\n"),
            std::string::npos)
      << out;
}

// One monitor scenario: the limit handed to wait_raid_build, the resync state per look time, the
// expected result, and the exact times at which the monitor command must run.
struct LookRow {
  const char* name;
  unsigned limit;
  std::function<bool(unsigned long)> resync_at;
  unsigned expected;
  std::vector<unsigned long> looks;
};

void PrintTo(const LookRow& row, std::ostream* os) {
  *os << row.name;
}
// Looks come every 5 seconds from 5. A look that finds no resync ends the wait with 0. Example:
// with `t < 30` the look at 30 is clean, so the result is 0 with six looks. With `t < 35` the
// resync is still there at 35, past the limit of 30, so the result is 1.
const LookRow kLookRows[] = {
    {"no resync: built at the first look", 30, [](unsigned long) { return false; }, 0, {5}},
    {"resync at every look fails at 35",
     30,
     [](unsigned long) { return true; },
     1,
     {5, 10, 15, 20, 25, 30, 35}},
    {"resync ended at 30 is in time",
     30,
     [](unsigned long t) { return t < 30; },
     0,
     {5, 10, 15, 20, 25, 30}},
    {"resync ended at 35 is too late",
     30,
     [](unsigned long t) { return t < 35; },
     1,
     {5, 10, 15, 20, 25, 30, 35}},
    {"long limit: at most two looks", 10000, [](unsigned long) { return true; }, 0, {5, 10}},
    {"long limit, no resync", 10000, [](unsigned long) { return false; }, 0, {5}},
};

// A parameterised fixture over the look rows.
class MonitorLooks : public test::FakePlatformTable<LookRow> {};

TEST_P(MonitorLooks, AtTheirTimes) {
  const LookRow& c = GetParam();
  script_monitor("md0", c.resync_at);
  EXPECT_EQ(wait_raid_build("md0", c.limit), c.expected);
  EXPECT_EQ(command_times(monitor_command("md0")), c.looks);
  // The clock stops at the last look, so no wait follows it here. In FormatScript the extra 5
  // seconds come after the monitor returns.
  EXPECT_EQ(fake().clock(), c.looks.back());
}

INSTANTIATE_TEST_SUITE_P(Limits, MonitorLooks, ::testing::ValuesIn(kLookRows), test::RowName());

// One monitor run and the trace fragment it must print. `mds` is what the look leaves in /tmp/mds.
struct TraceRow {
  const char* name;
  unsigned limit;
  const char* mds;  // null: the command leaves no file
  const char* trace;
};

void PrintTo(const TraceRow& row, std::ostream* os) {
  *os << row.name;
}
// Example: a clean look prints "OK". With the long limit a resync line is reported both in a
// progress line and after "OK with".
const TraceRow kTraceRows[] = {
    {"no file", 30, nullptr, "building RAID md0 OK \n"},
    {"a line without resync", 30, " recovery = 10%\n", "building RAID md0 OK with  \n"},
    {"long limit reports the resync text", 10000, " resync =  3.1%\n",
     "building RAID md0 \nbuilding RAID md0 OK with resync =  3.1%\n \n"},
};

class MonitorTraces : public test::FakePlatformTable<TraceRow> {};

TEST_P(MonitorTraces, SayWhatTheMonitorSaw) {
  const TraceRow& c = GetParam();
  // A null row becomes empty text plus a separate flag, because the handler captures a string by
  // value and must still be able to write nothing.
  const std::string mds = c.mds == nullptr ? "" : c.mds;
  const bool write = c.mds != nullptr;
  fake().on_command(monitor_command("md0"), {"", [mds, write] {
                                               if (write) {
                                                 fake().write_file("/tmp/mds", mds);
                                               }
                                             }});
  test::capture_start();
  // The return value is not checked here. Only the printed trace is.
  wait_raid_build("md0", c.limit);
  const std::string out = test::capture_stdout();
  // find, not equality: the fragment may sit among other output, and on failure the whole output
  // is shown.
  EXPECT_NE(out.find(c.trace), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Files, MonitorTraces, ::testing::ValuesIn(kTraceRows), test::RowName());

TEST_F(DiskFormatTest, MonitorLongLineIsReadAsOneCutLine) {
  // 120 characters of one line: the first 99 are examined, the rest is not taken for a new line.
  const std::string line = std::string(120, '#') + " resync\n";
  // The handler writes the same 128-character line at every look.
  fake().on_command(monitor_command("md0"), {"", [line] { fake().write_file("/tmp/mds", line); }});
  EXPECT_EQ(wait_raid_build("md0", 30), 0U);
  // The resync word falls beyond the examined part, so the first look counts as clean and ends at
  // 5 seconds.
  EXPECT_EQ(fake().clock(), 5U);
}

TEST_F(DiskFormatTest, OverlongArrayNameRunsNothing) {
  // The name is refused with 1 before any command runs.
  EXPECT_EQ(wait_raid_build("md0-with-a-name-that-is-far-too-long", 30), 1U);
  EXPECT_TRUE(fake().commands().empty());
}

}  // namespace
}  // namespace vesk::actions
