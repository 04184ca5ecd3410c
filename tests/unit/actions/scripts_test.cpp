// Command scripts, firmware install and self-update through the recording seam and the virtual
// clock: the script file's bytes and mode, the commands around it, and the message file's looks.
#include "actions/scripts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/appliance_commands.h"
#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;

// Tests run_command_script, install_firmware, self_update and wait_upgrade_message against the
// fake platform. The fake records each shell command instead of running it and keeps a virtual
// clock that sleeps and pass_time advance. Hooks on a command or a sleep stand in for the outside
// world: they read the script when chmod is recorded, write the upgrade message when the upgrade
// command runs, or spend time while the script runs. Each test then compares the script bytes and
// mode, the recorded commands, the final clock reading and the captured stdout against the
// expected values. kFirmwareScript is the exact 139-byte script that install_firmware must write.
constexpr const char* kFirmwareScript =
    "#!/bin/sh\n/usr/bin/des -k Q5172 -D /tmp/firmware /tmp/upgrade.tar.gz\nrm /tmp/firmware\n"
    "tar -zxvf /tmp/upgrade.tar.gz -C /tmp\nsync\nsync\nsync\n";

using ScriptsTest = test::FakePlatformTest;

struct RunRow {
  const char* name;
  ScriptMode mode;
  const char* run;
};

void PrintTo(const RunRow& row, std::ostream* os) {
  *os << row.name;
}

// Both modes write and chmod the same file; only the run command differs, the background one
// ending in " &".
const RunRow kRunRows[] = {
    {"foreground", ScriptMode::kForeground, "/bin/sh /tmp/cmd_sh"},
    {"background", ScriptMode::kBackground, "/bin/sh /tmp/cmd_sh &"},
};

class ScriptRun : public test::FakePlatformTable<RunRow> {};

// The hook runs when chmod is recorded, so it sees the script as it was written, before it became
// executable. Masking with 07777 drops the file-type bits: a regular file's 0100600 becomes 0600,
// so only the owner can read and write it.
TEST_P(ScriptRun, IsWrittenWithMode0600BeforeChmodAndRun) {
  const RunRow& c = GetParam();
  std::string at_chmod;
  unsigned mode_at_chmod = 0;
  fake().on_command("/bin/chmod +x /tmp/cmd_sh",
                    {"", [&] {
                       at_chmod = fake().read_file("/tmp/cmd_sh");
                       struct stat info {};
                       ::stat(fake().host_path("/var/tmp/cmd_sh").c_str(), &info);
                       mode_at_chmod = info.st_mode & 07777;
                     }});
  EXPECT_EQ(run_command_script("#!/bin/sh\necho one\n", c.mode), 0U);
  EXPECT_EQ(at_chmod, "#!/bin/sh\necho one\n");
  EXPECT_EQ(mode_at_chmod, 0600U);
  EXPECT_EQ(fake().command_texts(), (Commands{"/bin/chmod +x /tmp/cmd_sh", c.run}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptRun, ::testing::ValuesIn(kRunRows), test::RowName());

// Without truncation the longer first script would leave its tail after the second one. The exact
// comparison catches any such leftover byte.
TEST_F(ScriptsTest, SecondScriptReplacesTheFirstWhole) {
  run_command_script("#!/bin/sh\necho a much longer first script\n", ScriptMode::kForeground);
  run_command_script("#!/bin/sh\nls\n", ScriptMode::kBackground);
  EXPECT_EQ(fake().read_file("/var/tmp/cmd_sh"), "#!/bin/sh\nls\n");
}

// A symbolic link already at /tmp/cmd_sh must be replaced, not written through. The link's target
// keeps its bytes, the path ends up a plain file, and the run still returns 0.
TEST_F(ScriptsTest, PlantedLinkIsNotFollowed) {
  fake().write_file("/etc/shadow", "secret\n");
  std::filesystem::create_symlink(fake().host_path("/etc/shadow"), fake().host_path("/tmp/cmd_sh"));
  EXPECT_EQ(run_command_script("#!/bin/sh\nls\n", ScriptMode::kForeground), 0U);
  EXPECT_EQ(fake().read_file("/etc/shadow"), "secret\n");
  EXPECT_FALSE(std::filesystem::is_symlink(fake().host_path("/tmp/cmd_sh")));
}

// With /tmp/cmd_sh a directory, all three actions return 1 before recording any command or
// sleeping, so the clock stays at 0. The directory scan then requires that nothing but the blocker
// and the new daemon is left in /tmp.
TEST_F(ScriptsTest, UncreatableScriptFileRunsNothing) {
  fake().write_file("/tmp/cmd_sh/blocker", "");  // a directory that no file can replace
  fake().write_file("/tmp/vesk", "new daemon");
  EXPECT_EQ(run_command_script("#!/bin/sh\nls\n", ScriptMode::kForeground), 1U);
  EXPECT_EQ(install_firmware(), 1U);
  EXPECT_EQ(self_update(), 1U);
  EXPECT_TRUE(fake().commands().empty());
  EXPECT_EQ(fake().clock(), 0U);
  for (const auto& entry : std::filesystem::directory_iterator(fake().host_path("/tmp"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "cmd_sh" || name == "vesk") << "left behind: " << name;
  }
}

// The hook writes a first line holding "success" when the upgrade command is recorded. The first
// look, at 5 s on the virtual clock, finds it, and the install returns 0.
TEST_F(ScriptsTest, FirmwareInstallSucceedsAtFirstLook) {
  fake().on_command(
      kUpgradeScript,
      {"", [] { fake().write_file("/tmp/upgrade/message", "upgrade success\nmore\n"); }});
  test::capture_start();
  EXPECT_EQ(install_firmware(), 0U);
  const std::string out = test::capture_stdout();
  EXPECT_EQ(fake().read_file("/var/tmp/cmd_sh"), kFirmwareScript);
  EXPECT_EQ(std::string(kFirmwareScript).size(), 139U);
  EXPECT_EQ(fake().command_texts(),
            (Commands{"/bin/chmod +x /tmp/cmd_sh", "/bin/sh /tmp/cmd_sh", kUpgradeScript}));
  EXPECT_EQ(fake().clock(), 5U);
  // rfind from position 0 can only match at the start, so this checks a prefix: the echoed script
  // and its length of 139, with nothing after "fd=" compared.
  EXPECT_EQ(out.rfind("cmd = " + std::string(kFirmwareScript) + "\n cmd size=139fd=", 0), 0U);
  EXPECT_NE(out.find("try upgrade\ntry upgrade2\nopen\nupgrade finish\n"
                     "=======================\nUpgrade complete!!!\n=======================\n"),
            std::string::npos)
      << out;
}

// A stale "success" would be found at 5 s and give 0. Returning 1 at 5 s shows that the earlier
// file is gone before the first look, which then ends the wait at once.
TEST_F(ScriptsTest, MessageLeftByEarlierInstallDoesNotCount) {
  fake().write_file("/tmp/upgrade/message", "success\n");
  test::capture_start();
  EXPECT_EQ(install_firmware(), 1U);
  const std::string out = test::capture_stdout();
  EXPECT_EQ(fake().clock(), 5U);  // no message file at the first look
  EXPECT_NE(out.find("try upgrade timeout\n=======================\nUpgrade fail!!!\n"),
            std::string::npos);
}

// One call of wait_upgrade_message with a limit of 100 s, plus the starting file, the moment
// "success" appears, and the expected outcome.
struct MessageRow {
  const char* name;
  std::string content;         // message file from the start ("-" for none)
  unsigned long success_from;  // "success" written as the first line at this time (0: never)
  // 0 when a look finds "success" in the first line, 1 otherwise.
  unsigned expected;
  // Virtual clock reading when the wait returns.
  unsigned long ends_at;
};

void PrintTo(const MessageRow& row, std::ostream* os) {
  *os << row.name;
}

// With a limit of 100, the rows show a first look at 5 s and a last one at 105 s. A "success"
// written at 50 or 100 is found by the look at that time, and an empty or missing file ends the
// wait at the first look. Only the first 199 bytes of the first line count: "success" after 250
// x's is missed, and after 150 it is found.
std::vector<MessageRow> message_rows() {
  const std::string long_line(250, 'x');
  return {
      {"success at the first look", "done: success\n", 0, 0, 5},
      {"never success: the look at 105 fails", "working\n", 0, 1, 105},
      {"success only in the second line", "working\nsuccess\n", 0, 1, 105},
      {"success appears at 50 seconds", "working\n", 50, 0, 50},
      {"success at 100 seconds is in time", "working\n", 100, 0, 100},
      {"empty file ends at once", "", 0, 1, 5},
      {"missing file ends at once", "-", 0, 1, 5},
      {"a long first line is cut: success past 199", long_line + "success\n", 0, 1, 105},
      {"a long first line: success within 199", std::string(150, 'x') + "success" + long_line, 0, 0,
       5},
  };
}

class UpgradeMessageLooks : public test::FakePlatformTable<MessageRow> {};

TEST_P(UpgradeMessageLooks, UntilSuccessOrTheLimit) {
  const MessageRow& c = GetParam();
  if (c.content != "-") {
    fake().write_file("/tmp/upgrade/message", c.content);
  }
  const unsigned long success_from = c.success_from;
  // The hook gets the clock reading at each sleep and writes only on an exact match, so "success"
  // appears at that second; 0 is skipped by the guard and so means never.
  fake().on_sleep([success_from](unsigned long now) {
    if (success_from != 0 && now == success_from) {
      fake().write_file("/tmp/upgrade/message", "success\n");
    }
  });
  EXPECT_EQ(wait_upgrade_message(100), c.expected);
  EXPECT_EQ(fake().clock(), c.ends_at);
}

INSTANTIATE_TEST_SUITE_P(Files, UpgradeMessageLooks, ::testing::ValuesIn(message_rows()),
                         test::RowName());

// The script run is made to take 5 s, its own sleep 3 plus 2 s of the daemon serving, which counts
// as served. The script is 47 bytes: 10 for the shebang line, 27 for the sleep and chmod line and
// 10 for the start line, with no final newline.
TEST_F(ScriptsTest, SelfUpdateRunsNewDaemonInForeground) {
  fake().write_file("/tmp/vesk", "new daemon");
  fake().on_command("/bin/sh /tmp/cmd_sh", {"", [] { fake().pass_time(3 + 2); }});
  test::capture_start();
  EXPECT_EQ(self_update(), 0U);
  const std::string out = test::capture_stdout();
  EXPECT_EQ(fake().read_file("/var/tmp/cmd_sh"),
            "#!/bin/sh\nsleep 3;chmod +x /tmp/vesk\n /tmp/vesk");
  EXPECT_EQ(fake().command_texts(), (Commands{"/bin/chmod +x /tmp/cmd_sh", "/bin/sh /tmp/cmd_sh"}));
  EXPECT_NE(out.find(" cmd size=47fd="), std::string::npos) << out;
  EXPECT_NE(out.find("=======================\nUpgrade vsek !!!\n=======================\n"),
            std::string::npos);
}

// The new daemon must be there before anything runs, and must have served: one that ended within
// 2 s of its start (the script waits 3 s first) never did, and the update failed.
struct NeverServedRow {
  const char* name;
  const char* new_daemon;  // written as a file at this path, when not null
  unsigned ran_seconds;    // how long the script took
  const char* trace;
};

void PrintTo(const NeverServedRow& row, std::ostream* os) {
  *os << row.name;
}

// "a folder" writes a file inside /tmp/vesk, so the path exists but is a directory. The last two
// rows make the script take 3 and 4 s, that is 0 and 1 s after the daemon starts, and the trace
// reports the total.
const NeverServedRow kNeverServedRows[] = {
    {"missing", nullptr, 0, "self update refused: /tmp/vesk is missing or not a regular file\n"},
    {"a folder", "/tmp/vesk/inside", 0,
     "self update refused: /tmp/vesk is missing or not a regular file\n"},
    {"ended at once", "/tmp/vesk", 3,
     "self update failed: the new daemon ended 3 s after the script started\n"},
    {"ended 1 s after its start", "/tmp/vesk", 4,
     "self update failed: the new daemon ended 4 s after the script started\n"},
};

class SelfUpdateNeverServed : public test::FakePlatformTable<NeverServedRow> {};

TEST_P(SelfUpdateNeverServed, Fails) {
  const NeverServedRow& c = GetParam();
  if (c.new_daemon != nullptr) {
    fake().write_file(c.new_daemon, "daemon");
  }
  const unsigned ran = c.ran_seconds;
  // The hook advances the clock while the script runs, which is how self_update learns how long
  // the new daemon lasted.
  fake().on_command("/bin/sh /tmp/cmd_sh", {"", [ran] { fake().pass_time(ran); }});
  test::capture_start();
  EXPECT_EQ(self_update(), 1U);
  const std::string out = test::capture_stdout();
  EXPECT_NE(out.find(c.trace), std::string::npos) << out;
  EXPECT_EQ(out.find("Upgrade vsek !!!"), std::string::npos);
  // Only the refusal rows have ran_seconds 0; for them no command may be recorded and no script
  // file written.
  if (c.ran_seconds == 0) {
    EXPECT_TRUE(fake().commands().empty());  // refused before anything ran
    EXPECT_FALSE(fake().exists("/var/tmp/cmd_sh"));
  }
}

INSTANTIATE_TEST_SUITE_P(NewDaemons, SelfUpdateNeverServed, ::testing::ValuesIn(kNeverServedRows),
                         test::RowName());

}  // namespace
}  // namespace vesk::actions
