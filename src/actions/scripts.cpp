// Command scripts, firmware install and self-update.
//
// Every multi-line shell script of the maintenance actions is written to /var/tmp/cmd_sh and run
// as /tmp/cmd_sh (one directory on the appliance). The firmware package reports through the first
// line of /tmp/upgrade/message; the install polls it every 5 seconds.
#include "actions/scripts.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "actions/text.h"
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

constexpr const char* kSelfUpdateScript =
    "#!/bin/sh\n"
    "sleep 3;chmod +x /tmp/vesk\n /tmp/vesk";

void print_outcome(const char* text) {
  std::puts("=======================");
  std::puts(text);
  std::puts("=======================");
}

void print_script(const char* script) {
  std::printf("cmd = %s\n cmd size=%d", script, static_cast<int>(std::strlen(script)));
}

}  // namespace

unsigned run_command_script(const char* script, ScriptMode mode) {
  platform::remove_file(kScriptPath);
  // O_EXCL: the file was just removed, so a file that is there again (a link planted in the
  // shared /tmp between the two calls) is never followed; the run is refused instead.
  const int fd = platform::open_fd(kScriptPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    return 1;
  }
  const std::size_t length = std::strlen(script);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, script + written, length - written);
    if (n <= 0) {
      break;  // what the script lacks shows when it runs; the result is not examined
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::printf("fd=%d\n", fd);
  platform::run_command("/bin/chmod +x /tmp/cmd_sh");
  if (mode == ScriptMode::kForeground) {
    platform::run_command("/bin/sh /tmp/cmd_sh");
  } else {
    platform::run_command("/bin/sh /tmp/cmd_sh &");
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
  std::FILE* file = platform::open_file(kMessagePath, "r");
  std::puts("try upgrade2");
  unsigned elapsed = 5;
  for (;;) {
    line.fill('\0');
    if (!read_cut_line(file, line) || elapsed > limit_seconds) {
      std::puts("try upgrade timeout");
      if (file != nullptr) {
        std::fclose(file);
      }
      return 1;
    }
    elapsed += 5;
    std::puts("open");
    if (contains(line.data(), "success")) {
      std::puts("upgrade finish");
      std::fclose(file);
      return 0;
    }
    std::puts("waiting-->");
    std::puts("<--waiting");
    std::fclose(file);
    platform::sleep_seconds(5);
    file = platform::open_file(kMessagePath, "r");
  }
}

unsigned self_update() {
  print_script(kSelfUpdateScript);
  if (run_command_script(kSelfUpdateScript, ScriptMode::kForeground) != 0) {
    return 1;
  }
  print_outcome("Upgrade vsek !!!");
  return 0;
}

}  // namespace vesk::actions
