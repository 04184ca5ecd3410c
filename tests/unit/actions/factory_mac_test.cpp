// Factory mode and MAC programming through the recording seam: pipeline outputs scripted, the
// comparison of the read-back, and MAC texts refused before they reach the shell.
#include "actions/factory_mac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"

namespace vesk::actions {
namespace {

using test::fake;
using Commands = std::vector<std::string>;

constexpr const char* kModePipeline =
    "/bin/cat /proc/vantor_io|/usr/bin/awk '/FAC_MODE:/{printf $2}'";
constexpr const char* kReadBack =
    "/bin/fw_printenv|/bin/grep ethaddr|/usr/bin/awk -F= '/addr/{printf $2}'";
constexpr const char* kPowerOff = "(sleep 3;/sbin/poweroff -d 2)&";

using FactoryMacTest = test::FakePlatformTest;

TEST_F(FactoryMacTest, FactoryModeFromDriverValue) {
  struct Case {
    const char* output;
    unsigned expected;
  };
  const Case cases[] = {{"ON", 1}, {"ONON", 1}, {"OFF", 0}, {"on", 0}, {"", 0}, {"O", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    SetUp();
    fake().on_command(kModePipeline, {c.output, nullptr});
    test::capture_start();
    EXPECT_EQ(get_factory_mode(), c.expected);
    EXPECT_EQ(test::capture_stdout(), "popen=" + std::string(c.output) + "\n");
    ASSERT_EQ(fake().commands().size(), 1U);
    EXPECT_TRUE(fake().commands()[0].piped);
    EXPECT_EQ(fake().commands()[0].text, kModePipeline);
  }
}

TEST_F(FactoryMacTest, ReadBackDecides) {
  struct Case {
    const char* name;
    const char* mac;
    const char* read_back;
    unsigned expected;
  };
  const Case cases[] = {
      {"equal", "02:00:00:10:20:30", "02:00:00:10:20:30", 1},
      {"equal, upper case", "0A:1B:2C:3D:4E:5F", "0A:1B:2C:3D:4E:5F", 1},
      {"case differs", "0a:1b:2c:3d:4e:5f", "0A:1B:2C:3D:4E:5F", 0},
      {"case differs the other way", "0A:1B:2C:3D:4E:5F", "0a:1b:2c:3d:4e:5f", 0},
      {"only the first 17 characters count", "02:00:00:10:20:30", "02:00:00:10:20:30:ff", 1},
      {"another address", "02:00:00:10:20:30", "02:00:00:10:20:31", 0},
      {"nothing stored", "02:00:00:10:20:30", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake().on_command(kReadBack, {c.read_back, nullptr});
    test::capture_start();
    EXPECT_EQ(program_factory_mac(c.mac), c.expected);
    const std::string out = test::capture_stdout();
    const std::string write = "/bin/fw_setenv ethaddr " + std::string(c.mac);
    std::string expected_out =
        "Set Factory MAC = " + write + "\npopen=" + c.read_back + "\ncompare value=" + c.mac + "\n";
    Commands expected_commands = {write, kReadBack};
    if (c.expected == 1) {
      expected_out += "Set Factory MAC1 Successed!\n";
      expected_commands.push_back(kPowerOff);
    }
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(fake().command_texts(), expected_commands);
  }
}

TEST_F(FactoryMacTest, MalformedMacRunsNothing) {
  for (const char* bad :
       {"", "02:00:00:10:20:3", "02:00:00:10:20:300", "02-00-00-10-20-30", "02:00:00:10:20:3g",
        "02:00:00:10:20:30;/sbin/reboot", "020:00:00:10:20:3", " 02:00:00:10:20:30",
        "02:00:00:10:20:30\n", "02:00:00:10:20:$(", "0x:00:00:10:20:30"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_mac_text(bad));
    EXPECT_EQ(program_factory_mac(bad), 0U);
  }
  EXPECT_FALSE(is_mac_text(nullptr));
  EXPECT_EQ(program_factory_mac(nullptr), 0U);
  EXPECT_TRUE(fake().commands().empty());
  for (const char* good : {"02:00:00:10:20:30", "aA:bB:cC:dD:eE:fF", "FF:FF:FF:FF:FF:FF"}) {
    EXPECT_TRUE(is_mac_text(good)) << good;
  }
}

// Well-formed texts that no interface can own are refused before anything runs: the boot loader
// would otherwise give the appliance an address nobody can reach.
TEST_F(FactoryMacTest, UnusableAddressesRunNothing) {
  struct Case {
    const char* mac;
    const char* trace;
  };
  const Case cases[] = {
      {"00:00:00:00:00:00", "Set Factory MAC refused: all-zero address\n"},
      {"FF:FF:FF:FF:FF:FF", "Set Factory MAC refused: broadcast address\n"},
      {"ff:ff:ff:ff:ff:ff", "Set Factory MAC refused: broadcast address\n"},
      {"01:00:5E:00:00:01", "Set Factory MAC refused: group address\n"},
      {"33:33:00:00:00:01", "Set Factory MAC refused: group address\n"},
      {"03:00:00:10:20:30", "Set Factory MAC refused: group address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    SetUp();
    test::capture_start();
    EXPECT_EQ(program_factory_mac(c.mac), 0U);
    EXPECT_EQ(test::capture_stdout(), c.trace);
    EXPECT_TRUE(fake().commands().empty());
  }
  // The group bit alone decides: a locally administered unicast address and one with zeros after
  // its first byte are written.
  for (const char* good : {"02:00:00:00:00:00", "00:00:00:00:00:01", "FE:FF:FF:FF:FF:FF"}) {
    SCOPED_TRACE(good);
    SetUp();
    fake().on_command(kReadBack, {good, nullptr});
    EXPECT_EQ(program_factory_mac(good), 1U);
  }
}

}  // namespace
}  // namespace vesk::actions
