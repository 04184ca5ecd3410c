// Data RAID creation through the recording seam and the virtual clock: the case table of disks and
// levels, refusals that change nothing, the exact order of commands and waits, and the post-create
// status file's looks.
#include "actions/data_raid.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;

// The teardown lines expected in every generated script, the same for each row whichever disks
// hold partition 3.
constexpr const char* kTeardown =
    "umount /dev/md0\nswapoff /dev/md10\n/bin/mdadm --stop /dev/md10\n/bin/mdadm --stop /dev/md0\n"
    "/bin/mdadm --zero-superblock /dev/sda1\n/bin/mdadm --zero-superblock /dev/sda2\n"
    "/bin/mdadm --zero-superblock /dev/sdb1\n/bin/mdadm --zero-superblock /dev/sdb2\n";

// The exact text expected when the action looks at an array's resync progress; for md10 the sed
// range runs from the md10 line to the next md line.
std::string monitor_command(const std::string& array) {
  return "cat /proc/mdstat|sed -n '/^" + array +
         "/,/^md[0-9]/p'|grep resync|cut -d] -f2|cut -d= -f1 > /tmp/mds\n";
}

// A formatted appliance: both trays hold disks, md11 holds the given partitions 3, no md0 yet,
// and the post-create program reports "finish" as soon as it has run.
class DataRaidTest : public test::FakePlatformTest {
 protected:
  // The base SetUp runs first because files can only be written once the root exists.
  // /proc/partitions lists no md0, so no data volume exists yet.
  void SetUp() override {
    FakePlatformTest::SetUp();
    fake().write_file("/proc/scsi/scsi",
                      "  Vantor: Tray:1 Disk:sda Model:WDC WD10EARS  Rev:80.0\n"
                      "  Vantor: Tray:2 Disk:sdb Model:WDC WD10EARS  Rev:80.0\n");
    fake().write_file("/proc/partitions",
                      "major minor  #blocks  name\n\n   8        0  976762584 sda\n"
                      "   8       16  976762584 sdb\n   9       11     514048 md11\n");
    fake().write_file("/app/bin/post_create", "#!/bin/sh\n");
    set_members("sdb3[1] sda3[0]");
    post_create_status_ = "post create finish\n";
    // The effect reads post_create_status_ when the command runs, not now, so a test may change it
    // before calling the action; the text matches only with its trailing newline.
    fake().on_command("/app/bin/post_create\n",
                      {"", [this] { fake().write_file("/tmp/post_create", post_create_status_); }});
  }

 public:
  // Static so the plain function pointers of the refusal rows can call it; it replaces the whole
  // mdstat file, leaving md11 as the only array.
  static void set_members(const std::string& members) {
    fake().write_file("/proc/mdstat",
                      "Personalities : [linear] [raid0] [raid1]\nmd11 : active raid1 " + members +
                          "\n      514048 blocks [2/2] [UU]\n\n"
                          "unused devices: <none>\n");
  }
  // /var/tmp/cmd_sh is the script file the action writes; a clock still at 0 means no sleep
  // happened either.
  static void expect_nothing_run() {
    EXPECT_TRUE(fake().commands().empty());
    EXPECT_FALSE(fake().exists("/var/tmp/cmd_sh"));
    EXPECT_EQ(fake().clock(), 0U);
  }

 protected:
  std::string post_create_status_;  // what the post-create program leaves in its status file
};

// members is md11's member list, type the level character ('J' for linear in these rows),
// swap_tail the end of the md10 create line, data_command the md0 create line, and disks the tray
// numbers the action prints, tab-separated.
struct LevelRow {
  std::string name;
  const char* members;
  char type;
  std::string swap_tail;
  std::string data_command;
  const char* disks;
};

void PrintTo(const LevelRow& row, std::ostream* os) {
  *os << row.name;
}

// With one disk the swap array keeps four slots, putting that disk's partition 1 in its own slot
// and "missing" in the rest; a one-disk raid1 still gets two devices, one missing, while linear
// and raid0 get one.
std::vector<LevelRow> level_rows() {
  const std::string data = "/bin/mdadm --create /dev/md0 --force --chunk=64 --level=";
  const std::string both_swap = " --raid-devices=4 /dev/sda1 /dev/sdb1 missing missing --run\n";
  const std::string sda_swap = " --raid-devices=4 /dev/sda1 missing missing missing --run\n";
  const std::string sdb_swap = " --raid-devices=4 missing /dev/sdb1 missing missing --run\n";
  return {
      {"both linear", "sdb3[1] sda3[0]", 'J', both_swap,
       data + "linear --raid-devices=2 /dev/sda2 /dev/sdb2 --run\n", "1\t2"},
      {"both raid0", "sdb3[1] sda3[0]", '0', both_swap,
       data + "0 --raid-devices=2 /dev/sda2 /dev/sdb2 --run\n", "1\t2"},
      {"both raid1", "sdb3[1] sda3[0]", '1', both_swap,
       data + "1 --raid-devices=2 /dev/sda2 /dev/sdb2 --run\n", "1\t2"},
      {"sda linear", "sda3[0]", 'J', sda_swap, data + "linear --raid-devices=1 /dev/sda2 --run\n",
       "1"},
      {"sda raid0", "sda3[0]", '0', sda_swap, data + "0 --raid-devices=1 /dev/sda2 --run\n", "1"},
      {"sda raid1", "sda3[0]", '1', sda_swap, data + "1 --raid-devices=2 /dev/sda2 missing --run\n",
       "1"},
      {"sdb linear", "sdb3[1]", 'J', sdb_swap, data + "linear --raid-devices=1 /dev/sdb2 --run\n",
       "2"},
      {"sdb raid0", "sdb3[1]", '0', sdb_swap, data + "0 --raid-devices=1 /dev/sdb2 --run\n", "2"},
      {"sdb raid1", "sdb3[1]", '1', sdb_swap, data + "1 --raid-devices=2 missing /dev/sdb2 --run\n",
       "2"},
  };
}

class DataRaidLevels : public DataRaidTest, public ::testing::WithParamInterface<LevelRow> {};

TEST_P(DataRaidLevels, DisksAndLevel) {
  const LevelRow& c = GetParam();
  set_members(c.members);
  // The rest of the array is zero, so the type is NUL-terminated.
  std::array<char, 4> type = {c.type, '\0'};
  test::capture_start();
  EXPECT_EQ(create_data_raid(type), 0U);
  const std::string out = test::capture_stdout();
  const std::string script = std::string("#!/bin/sh\n") + kTeardown +
                             "/bin/mdadm --create /dev/md10 --force --level=1" + c.swap_tail;
  // Written under /var/tmp but run as /tmp/cmd_sh below; the fake maps both to one file.
  EXPECT_EQ(fake().read_file("/var/tmp/cmd_sh"), script);
  EXPECT_LE(script.size(), 362U);
  // The script starts in the background, then the action watches md10, makes and enables swap,
  // creates md0, watches it and runs the post-create program.
  EXPECT_EQ(fake().command_texts(),
            (Commands{"/bin/chmod +x /tmp/cmd_sh", "/bin/sh /tmp/cmd_sh &", monitor_command("md10"),
                      "/sbin/mkswap /dev/md10\n", "chmod 600 /dev/md10\n", "swapon /dev/md10\n",
                      c.data_command, monitor_command("md0"), "/app/bin/post_create\n"}));
  EXPECT_NE(out.find("raid_inraid = " + std::string(c.disks) + "\nset type inraid ok\n"),
            std::string::npos);
  EXPECT_NE(out.find("Create RAID complete!!!"), std::string::npos);
}

// RowName turns "both linear" into BothLinear.
INSTANTIATE_TEST_SUITE_P(Members, DataRaidLevels, ::testing::ValuesIn(level_rows()),
                         test::RowName());

TEST_F(DataRaidTest, CommandsAndWaitsInOrder) {
  std::array<char, 2> type = {'1', '\0'};
  EXPECT_EQ(create_data_raid(type), 0U);
  std::vector<unsigned long> times;
  for (const auto& record : fake().commands()) {
    times.push_back(record.at);
  }
  // script at 0; md10 look at 5; mkswap; 5 s; chmod, swapon, md0 create at 10; md0 look at 15;
  // post_create at 15; its status file's first look at 20.
  EXPECT_EQ(times, (std::vector<unsigned long>{0, 0, 5, 5, 10, 10, 10, 15, 15}));
  // Each entry is the clock after one 5-second sleep; no command follows the fourth.
  EXPECT_EQ(fake().sleeps(), (std::vector<unsigned long>{5, 10, 15, 20}));
}

TEST_F(DataRaidTest, TypeIsCutToItsFirstCharacter) {
  std::array<char, 3> type = {'1', 'x', '\0'};
  test::capture_start();
  EXPECT_EQ(create_data_raid(type), 0U);
  EXPECT_EQ(test::capture_stdout().rfind("raid_type = 1\n", 0), 0U);
  // The action writes a NUL after the first character of the caller's buffer.
  EXPECT_EQ(type[1], '\0');
  // Entry 6 is the md0 create: chmod, sh, the md10 look, mkswap, chmod 600 and swapon come before
  // it.
  EXPECT_NE(fake().command_texts().at(6).find("--level=1 "), std::string::npos);
}

TEST_F(DataRaidTest, ATypeBufferWithoutRoomForItsNulIsNotWrittenPast) {
  std::array<char, 1> tight = {'0'};
  // A one-byte buffer still succeeds and keeps its only byte, while an empty one is refused with
  // 1.
  EXPECT_EQ(create_data_raid(tight), 0U);
  EXPECT_EQ(tight[0], '0');
  EXPECT_EQ(create_data_raid(std::span<char>{}), 1U);
}

struct RefusalRow {
  const char* name;
  const char* type;
  void (*prepare)();
};

void PrintTo(const RefusalRow& row, std::ostream* os) {
  *os << row.name;
}
// The first row removes mdstat as well: reading it would end the daemon (see
// MissingMdstatEndsTheDaemon), so a plain refusal shows that md0 is checked first.
const RefusalRow kRefusalRows[] = {
    {"md0 exists (mdstat not even read)", "1",
     [] {
       fake().write_file("/proc/partitions",
                         "major minor  #blocks  name\n\n"
                         "   9        0  976245760 md0\n");
       fake().remove("/proc/mdstat");
     }},
    {"type other than J, 0, 1", "5", [] {}},
    {"empty type", "", [] {}},
    {"no partition 3 in any array", "1", [] { DataRaidTest::set_members("sdc3[0]"); }},
};

class DataRaidRefusal : public DataRaidTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(DataRaidRefusal, ChangesNothing) {
  const RefusalRow& c = GetParam();
  c.prepare();
  // Zero-filled so the copied text, at most three characters, ends with a NUL; the empty row
  // leaves all four bytes zero.
  std::array<char, 4> type{};
  std::copy_n(c.type, std::char_traits<char>::length(c.type), type.begin());
  EXPECT_EQ(create_data_raid(type), 1U);
  expect_nothing_run();
}

INSTANTIATE_TEST_SUITE_P(Refusals, DataRaidRefusal, ::testing::ValuesIn(kRefusalRows),
                         test::RowName());

TEST_F(DataRaidTest, MissingMdstatEndsTheDaemon) {
  fake().remove("/proc/mdstat");
  std::array<char, 2> type = {'1', '\0'};
  test::capture_start();
  try {
    // Reading mdstat fails before any command, so DaemonExit with status 1 is expected and nothing
    // is recorded.
    create_data_raid(type);
    ADD_FAILURE() << "the daemon should have ended";
  } catch (const test::DaemonExit& exit) {
    EXPECT_EQ(exit.status, 1);
  }
  EXPECT_NE(test::capture_stdout().find("error open mdstat file"), std::string::npos);
  EXPECT_TRUE(fake().commands().empty());
}

TEST_F(DataRaidTest, PostCreateFailureFailsTheCreation) {
  // The post-create effect now writes a status without finish, so the wait runs out and the
  // creation fails.
  post_create_status_ = "post create running\n";
  std::array<char, 2> type = {'0', '\0'};
  test::capture_start();
  EXPECT_EQ(create_data_raid(type), 1U);
  const std::string out = test::capture_stdout();
  EXPECT_NE(out.find("post create fail\n=======================\nPost create fail!!!\n"),
            std::string::npos)
      << out;
}

struct PostCreateRow {
  const char* name;
  std::string content;        // the status file from the start ("-" for none)
  unsigned long finish_from;  // "post create finish" written at this time (0: never)
  unsigned expected;
  unsigned long ends_at;
};

void PrintTo(const PostCreateRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<PostCreateRow> post_create_rows() {
  const std::string long_text(120, 'x');
  // The first look comes at 5 seconds. A running line keeps the wait going, to 55 when finish
  // never comes, while a missing, empty or marker-free file fails at the first look. Running
  // followed by finish still fails, because each look starts again at the first line.
  return {
      {"finish at the first look", "post create finish\n", 0, 0, 5},
      {"running at every look fails after 55", "post create running\n", 0, 1, 55},
      {"running, then finish at 50", "post create running\n", 50, 0, 50},
      {"finish on a later line", "step 1\nstep 2\n[ok] post create finish\n", 0, 0, 5},
      {"no marker in any line", "step 1\nstep 2\n", 0, 1, 5},
      {"the file is re-read from its first line", "post create running\npost create finish\n", 0, 1,
       55},
      {"missing file", "-", 0, 1, 5},
      {"empty file", "", 0, 1, 5},
      {"a long line counts once", long_text + "\npost create finish\n", 0, 0, 5},
      {"a marker past 99 characters is cut off", long_text + "post create finish\n", 0, 1, 5},
  };
}

class PostCreateLooks : public DataRaidTest, public ::testing::WithParamInterface<PostCreateRow> {};

TEST_P(PostCreateLooks, UntilFinishOrTheLimit) {
  const PostCreateRow& c = GetParam();
  if (c.content != "-") {
    fake().write_file("/tmp/post_create", c.content);
  }
  const unsigned long finish_from = c.finish_from;
  // Writes finish only when the clock reaches finish_from exactly, and 0 means never; finish_from
  // is copied, so the lambda owns its value.
  fake().on_sleep([finish_from](unsigned long now) {
    if (finish_from != 0 && now == finish_from) {
      fake().write_file("/tmp/post_create", "post create finish\n");
    }
  });
  // With the argument 50, a status that stays running ends the clock at 55, and a finish written
  // at 50 is seen at 50.
  EXPECT_EQ(wait_post_create(50), c.expected);
  EXPECT_EQ(fake().clock(), c.ends_at);
}

INSTANTIATE_TEST_SUITE_P(Files, PostCreateLooks, ::testing::ValuesIn(post_create_rows()),
                         test::RowName());

TEST_F(DataRaidTest, NoDataVolumeFromMd0Size) {
  struct Case {
    const char* partitions;
    unsigned expected;
  };
  // An md0 line means a data volume exists (0); md0p1 alone does not count as md0, and no arrays
  // at all also gives 1.
  const Case cases[] = {
      {"major minor  #blocks  name\n\n   9        0  976245760 md0\n", 0},
      {"major minor  #blocks  name\n\n   9        1     514048 md0p1\n", 1},
      {"major minor  #blocks  name\n\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partitions);
    // Each case overwrites the file left by the one before.
    fake().write_file("/proc/partitions", c.partitions);
    EXPECT_EQ(check_no_data_volume(), c.expected);
  }
}

}  // namespace
}  // namespace vesk::actions
