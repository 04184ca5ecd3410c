// Command scripts, firmware install and self-update.
//
// Every multi-line shell script of the maintenance actions is written to /var/tmp/cmd_sh and run
// as /tmp/cmd_sh (one directory on the appliance). The firmware package reports through the first
// line of /tmp/upgrade/message; the install polls it every 5 seconds.
#include "actions/scripts.h"

#include <errno.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/file_replace.h"
#include "actions/text.h"
#include "platform/owned.h"
#include "platform/seam.h"

namespace vesk::actions {

namespace {

constexpr const char* kScriptPath = "/var/tmp/cmd_sh";
constexpr const char* kMessagePath = "/tmp/upgrade/message";

constexpr const char* kFirmwareScript =
    "#!/bin/sh\n"
    "/usr/bin/des -k Q5172 -D /tmp/firmware /tmp/upgrade.tar.gz\n"
    "rm /tmp/firmware\n"
    "tar -zxvf /tmp/upgrade.tar.gz -C /tmp\n"
    "sync\nsync\nsync\n";

constexpr const char* kNewDaemonPath = "/tmp/vesk";
// The script waits 3 seconds before it starts the new daemon. A new daemon that ends within 2
// seconds of its start (a missing library, a failed bind, a crash, not a program at all) never
// served: the old one answers failure and keeps serving, so the appliance is never left without
// a daemon. A new daemon that served ends only when it is stopped, much later.
constexpr long kShortestServingRun = 3 + 2;

constexpr const char* kSelfUpdateScript =
    "#!/bin/sh\n"
    "sleep 3;chmod +x /tmp/vesk\n /tmp/vesk";

void print_script(const char* script) {
  std::printf("cmd = %s\n cmd size=%d", script, static_cast<int>(std::strlen(script)));
}

}  // namespace

unsigned run_command_script(const char* script, ScriptMode mode) {
  // Written whole beside the old script and renamed over it: a short or failed write leaves the
  // old file, and nothing runs. The rename replaces whatever stands at the path (a link planted in
  // the shared /tmp included) and never follows it.
  StagedFile file;
  if (stage_file(kScriptPath, script, Replace::kAnyFile, file) != Staged::kStaged ||
      !commit_file(file)) {
    return 1;
  }
  std::printf("fd=%d\n", file.descriptor);
  platform::run_command("/bin/chmod +x /tmp/cmd_sh");
  const char* run =
      mode == ScriptMode::kForeground ? "/bin/sh /tmp/cmd_sh" : "/bin/sh /tmp/cmd_sh &";
  // The script's own exit status is not examined, but a shell that could not be started at all
  // (no process to spare) means the script never ran.
  if (platform::run_command(run) == -1) {
    std::printf("%s not started: %s\n", run, std::strerror(errno));
    return 1;
  }
  return 0;
}

unsigned install_firmware() {
  // A message file left by an earlier install must not count as this run's report.
  platform::remove_file(kMessagePath);
  print_script(kFirmwareScript);
  if (run_command_script(kFirmwareScript, ScriptMode::kForeground) != 0) {
    return 1;
  }
  platform::run_command("/bin/sh -x /tmp/upgrade/up.sh\n");
  if (wait_upgrade_message(100) != 0) {
    print_outcome("Upgrade fail!!!");
    return 1;
  }
  print_outcome("Upgrade complete!!!");
  return 0;
}

unsigned wait_upgrade_message(unsigned limit_seconds) {
  // Only the first line of the message file counts; a longer one is cut to 199 characters.
  std::array<char, 200> line{};
  platform::sleep_seconds(5);
  std::puts("try upgrade");
  platform::File file = platform::open_owned_file(kMessagePath, "r");
  std::puts("try upgrade2");
  unsigned elapsed = 5;
  for (;;) {
    line.fill('\0');
    if (!read_cut_line(file.get(), line) || elapsed > limit_seconds) {
      std::puts("try upgrade timeout");
      return 1;
    }
    elapsed += 5;
    std::puts("open");
    if (contains(line.data(), "success")) {
      std::puts("upgrade finish");
      return 0;
    }
    std::puts("waiting-->");
    std::puts("<--waiting");
    file.reset();  // not held over the wait
    platform::sleep_seconds(5);
    file = platform::open_owned_file(kMessagePath, "r");
  }
}

unsigned self_update() {
  struct stat info {};
  if (platform::file_status(kNewDaemonPath, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::puts("self update refused: /tmp/vesk is missing or not a regular file");
    return 1;
  }
  print_script(kSelfUpdateScript);
  const long started = platform::monotonic_seconds();
  if (run_command_script(kSelfUpdateScript, ScriptMode::kForeground) != 0) {
    return 1;
  }
  const long ran = platform::monotonic_seconds() - started;
  if (ran < kShortestServingRun) {
    std::printf("self update failed: the new daemon ended %ld s after the script started\n", ran);
    print_outcome("Upgrade vsek fail!!!");
    return 1;
  }
  print_outcome("Upgrade vsek !!!");
  return 0;
}

}  // namespace vesk::actions
