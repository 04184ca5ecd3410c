// Faults injected through the seam while a request is handled: a full disk, an I/O error, a file
// that cannot be opened, a shell or pipeline that cannot be started (no process to spare), a
// missing /proc file. Each row states the trace line, the reply (or the end of the process) and
// the commands that ran; every row also checks that no file was half-written: each rewritten file
// holds either its old content or the complete new one, and no temporary file is left behind.
#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "handlers/factory_mac.h"
#include "handlers/maintenance.h"
#include "handlers/setup_command.h"
#include "support/appliance_commands.h"
#include "support/capture.h"
#include "support/datagrams.h"
#include "support/fake_platform.h"

namespace vesk::handlers {
namespace {

using namespace vesk::test;

constexpr const char* kOldResolver = "nameserver 192.0.2.99\n";
constexpr const char* kOldInterfaceScript = "#!/bin/sh\n# the settings of the last boot\n";
constexpr const char* kOldCommandScript = "#!/bin/sh\n# the last script\n";
constexpr const char* kNewResolver = "nameserver 192.0.2.53\n";

const std::string kAddress = "/sbin/ifconfig eth0 192.0.2.41 netmask 255.255.255.0 broadcast +";
const Commands kNetworkCommands = {"/usr/bin/killall udhcpc", kAddress, "/sbin/route del default",
                                   "/sbin/route add default gw 192.0.2.1",
                                   "/app/bin/ipchg.sh eth0 192.0.2.41 255.255.255.0 "};

// The requests the rows send.
enum class Kind {
  kSavedNetwork,  // setup sub-function 1: address, netmask, gateway and one DNS server
  kInstall,       // maintenance code 21
  kFactoryMac,    // factory MAC 02:00:00:10:20:30, in factory mode
  kFormat,        // maintenance code 11
};

struct Outcome {
  std::vector<Cell> cells;  // empty when the process ended
  int exit_status = -1;     // -1: still running
  std::string output;
};

Outcome send(Kind kind) {
  Request request;
  request.add(3, 0, "admin").add(3, 1, "qorvi");
  switch (kind) {
    case Kind::kSavedNetwork:
      request.add(0, 0, byte(1))
          .add(1, 0, byte(0))
          .add(1, 2, bytes({192, 0, 2, 41}))
          .add(1, 4, bytes({255, 255, 255, 0}))
          .add(1, 3, bytes({192, 0, 2, 1}))
          .add(1, 6, "192.0.2.53");
      break;
    case Kind::kFactoryMac:
      request.add(1, 16, "02:00:00:10:20:30");
      break;
    case Kind::kInstall:
    case Kind::kFormat:
      break;
  }
  Outcome outcome;
  std::uint32_t length = 0;
  // What each route hands its handler: the administrator's credentials, eth0 active (the factory
  // MAC route names no interface).
  const HandlerInput input = {.request = &request.packet,
                              .ifname = kind == Kind::kFactoryMac ? nullptr : "eth0",
                              .requester = test::kRequester,
                              .key = test::kKey,
                              .user_id = "admin",
                              .password = "qorvi",
                              .datagram_length = &length};
  vesk::test::capture_start();
  try {
    const std::uint8_t* datagram = nullptr;
    switch (kind) {
      case Kind::kSavedNetwork:
        datagram = handle_setup_command(input);
        break;
      case Kind::kInstall:
      case Kind::kFormat:
        datagram = handle_maintenance(input, kind == Kind::kInstall ? kInstallRun : kFormatRun);
        break;
      case Kind::kFactoryMac:
        datagram = handle_factory_mac(input);
        break;
    }
    outcome.output = vesk::test::capture_stdout();
    outcome.cells = test::decode(datagram, length, test::kKey).cells;
  } catch (const vesk::test::DaemonExit& exit) {
    outcome.output = vesk::test::capture_stdout();
    outcome.exit_status = exit.status;
  }
  return outcome;
}

// Files whose names show a temporary file of the replacement ("cmd_sh.Ab12Cd").
std::vector<std::string> temporary_files() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fake().root())) {
    const std::string name = entry.path().filename().string();
    for (const char* base : {"resolv.conf.", "cfg_nic0.", "cmd_sh."}) {
      if (name.rfind(base, 0) == 0) {
        found.push_back(entry.path().string());
      }
    }
  }
  return found;
}

struct FaultCase {
  const char* name;
  Kind kind;
  std::vector<SeamFault> faults;
  const char* trace;  // a line the daemon prints
  std::vector<Cell> reply;
  int exit_status;
  Commands commands;
  std::map<std::string, std::string> files;  // content after the request
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultTest : public vesk::test::FakePlatformTest,
                  public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    FakePlatformTest::SetUp();
    fake().write_file("/etc/resolv.conf", kOldResolver);
    fake().write_file("/app/cfg/cfg_nic0", kOldInterfaceScript);
    fake().write_file("/var/tmp/cmd_sh", kOldCommandScript);
    fake().on_command(kFactoryModePipeline, {"ON", nullptr});
    fake().on_command(kMacReadBack, {"02:00:00:10:20:30", nullptr});
    fake().on_command(kUpgradeScript,
                      {"", [] { fake().write_file("/tmp/upgrade/message", "success\n"); }});
  }
};

TEST_P(FaultTest, NothingHalfWritten) {
  const FaultCase& c = GetParam();
  if (c.kind == Kind::kFormat) {
    fake().load_tree("handlers/two_disks");
    fake().remove("/proc/scsi/scsi");
  }
  for (const SeamFault& fault : c.faults) {
    fake().inject(fault);
  }
  const Outcome outcome = send(c.kind);
  EXPECT_NE(outcome.output.find(c.trace), std::string::npos) << outcome.output;
  EXPECT_EQ(outcome.exit_status, c.exit_status);
  EXPECT_EQ(outcome.cells, c.reply);
  EXPECT_EQ(fake().command_texts(), c.commands);
  for (const auto& [path, content] : c.files) {
    EXPECT_EQ(fake().read_file(path), content) << path;
  }
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
}

const std::vector<Cell> kSetupFailed = {{3, 2, byte(1)}, {0, 1, byte(0)}};
const std::vector<Cell> kInstallFailed = {{0, 1, byte(1)}, {11, 5, byte(2)}};
const std::map<std::string, std::string> kAllOld = {{"/etc/resolv.conf", kOldResolver},
                                                    {"/app/cfg/cfg_nic0", kOldInterfaceScript},
                                                    {"/var/tmp/cmd_sh", kOldCommandScript}};

INSTANTIATE_TEST_SUITE_P(
    Seam, FaultTest,
    ::testing::Values(
        FaultCase{"ResolverDiskFullMidWrite",
                  Kind::kSavedNetwork,
                  {{SeamCall::kWrite, ENOSPC, "/etc/resolv.conf", 5}},
                  "/etc/resolv.conf not written: No space left on device\n"
                  "set ip failed: nothing changed\n",
                  kSetupFailed,
                  -1,
                  {},
                  kAllOld},
        FaultCase{"InterfaceScriptDiskFull",
                  Kind::kSavedNetwork,
                  {{SeamCall::kWrite, ENOSPC, "/app/cfg/cfg_nic0", 0}},
                  "/app/cfg/cfg_nic0 not written: No space left on device\n"
                  "set ip failed: nothing changed\n",
                  kSetupFailed,
                  -1,
                  {},
                  kAllOld},
        FaultCase{"InterfaceScriptIoErrorOnSync",
                  Kind::kSavedNetwork,
                  {{SeamCall::kSync, EIO, "/app/cfg/cfg_nic0"}},
                  "/app/cfg/cfg_nic0 not written: Input/output error\n",
                  kSetupFailed,
                  -1,
                  {},
                  kAllOld},
        FaultCase{"ResolverCannotBeOpened",
                  Kind::kSavedNetwork,
                  {{SeamCall::kOpen, EROFS, "/etc/resolv.conf"}},
                  "/etc/resolv.conf not written: Read-only file system\n",
                  kSetupFailed,
                  -1,
                  {},
                  kAllOld},
        // The address is applied before the script is saved: a failed rename is reported as a
        // failure, and the saved script stays the old one, whole.
        FaultCase{"InterfaceScriptRenameFails",
                  Kind::kSavedNetwork,
                  {{SeamCall::kRename, EIO, "/app/cfg/cfg_nic0"}},
                  "/app/cfg/cfg_nic0 not replaced: Input/output error\n",
                  kSetupFailed,
                  -1,
                  kNetworkCommands,
                  {{"/etc/resolv.conf", kNewResolver}, {"/app/cfg/cfg_nic0", kOldInterfaceScript}}},
        FaultCase{"CommandScriptDiskFull",
                  Kind::kInstall,
                  {{SeamCall::kWrite, ENOSPC, "/var/tmp/cmd_sh", 10}},
                  "/var/tmp/cmd_sh not written: No space left on device\n",
                  kInstallFailed,
                  -1,
                  {},
                  kAllOld},
        FaultCase{"CommandScriptIoErrorOnClose",
                  Kind::kInstall,
                  {{SeamCall::kClose, EIO, "/var/tmp/cmd_sh"}},
                  "/var/tmp/cmd_sh not written: Input/output error\n",
                  kInstallFailed,
                  -1,
                  {},
                  kAllOld},
        FaultCase{"CommandScriptShellCannotStart",
                  Kind::kInstall,
                  {{SeamCall::kRunCommand, EAGAIN, "/bin/sh /tmp/cmd_sh"}},
                  "/bin/sh /tmp/cmd_sh not started: Resource temporarily unavailable\n",
                  kInstallFailed,
                  -1,
                  {"/bin/chmod +x /tmp/cmd_sh"},
                  {}},
        // A pipeline that cannot be started reads as empty: no factory mode, nothing written.
        FaultCase{"FactoryModePipelineCannotStart",
                  Kind::kFactoryMac,
                  {{SeamCall::kOpenCommand, EAGAIN, "/bin/cat /proc/vantor_io"}},
                  "popen=\n",
                  {{0, 1, byte(2)}, {3, 2, byte(1)}},
                  -1,
                  {},
                  {}},
        // The read-back cannot be started: the write is not confirmed and nothing powers off.
        FaultCase{"ReadBackPipelineCannotStart",
                  Kind::kFactoryMac,
                  {{SeamCall::kOpenCommand, EAGAIN, "/bin/fw_printenv"}},
                  "popen=\ncompare value=02:00:00:10:20:30\n",
                  {{0, 1, byte(0)}, {3, 2, byte(1)}},
                  -1,
                  {kFactoryModePipeline, "/bin/fw_setenv ethaddr 02:00:00:10:20:30"},
                  {}},
        // A required /proc file that is missing ends the daemon with status 1 before anything
        // runs or any reply is built.
        FaultCase{
            "MissingProcScsi", Kind::kFormat, {}, "error open ScSI file", {}, 1, {}, kAllOld}),
    [](const ::testing::TestParamInfo<FaultCase>& row) { return row.param.name; });

}  // namespace
}  // namespace vesk::handlers
