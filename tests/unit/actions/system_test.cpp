// Reboot, the end of the daemon and the marker file: their commands and effects, in order.
#include "actions/system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;
using SystemTest = test::FakePlatformTest;

// Checks the system actions against the fake platform. Reboot must record taking eth0 down before
// the reboot command, and remove_marker prints its line and deletes /etc/vesk even when the file
// is already gone. end_daemon, whose exit reaches the test as a DaemonExit exception, must end
// with status 0.
TEST_F(SystemTest, RebootTakesEth0DownFirst) {
  EXPECT_EQ(reboot_system(), 0);
  EXPECT_EQ(fake().command_texts(), (std::vector<std::string>{"ifconfig eth0 down", "reboot"}));
}

TEST_F(SystemTest, TheMarkerIsRemovedAndAMissingOneIsNoError) {
  fake().write_file("/etc/vesk", "");
  for (int round = 0; round < 2; ++round) {
    test::capture_start();
    remove_marker();
    EXPECT_EQ(test::capture_stdout(), "remove /etc/vesk\n");
    EXPECT_FALSE(fake().exists("/etc/vesk"));
  }
  EXPECT_TRUE(fake().commands().empty());
}

TEST_F(SystemTest, TheDaemonEndsWithStatusZero) {
  int status = -1;
  try {
    end_daemon();
  } catch (const test::DaemonExit& exit) {
    status = exit.status;
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vesk::actions
