// Factory mode and MAC programming through the recording seam: pipeline outputs scripted, the
// comparison of the read-back, and MAC texts refused before they reach the shell.
#include "actions/factory_mac.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/appliance_commands.h"
#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;

using FactoryMacTest = test::FakePlatformTest;

// One factory-mode case: the text the driver pipeline yields and the mode expected from it.
struct ModeRow {
  const char* name;
  const char* output;
  unsigned expected;
};

void PrintTo(const ModeRow& row, std::ostream* os) {
  *os << row.name;
}

// Matching is case sensitive, since "on" gives 0. "ONON" still gives 1, so the output need not
// equal "ON" exactly.
const ModeRow kModeRows[] = {
    {"ON", "ON", 1}, {"ON twice", "ONON", 1}, {"OFF", "OFF", 0},
    {"on", "on", 0}, {"empty", "", 0},        {"O alone", "O", 0},
};

class FactoryModeValue : public test::FakePlatformTable<ModeRow> {};

TEST_P(FactoryModeValue, ComesFromTheDriver) {
  const ModeRow& c = GetParam();
  // The pipeline yields the row's text and runs no callback.
  fake().on_command(kFactoryModePipeline, {c.output, nullptr});
  test::capture_start();
  EXPECT_EQ(get_factory_mode(), c.expected);
  EXPECT_EQ(test::capture_stdout(), "popen=" + std::string(c.output) + "\n");
  ASSERT_EQ(fake().commands().size(), 1U);
  // The mode is read through a pipe, not run as a plain command.
  EXPECT_TRUE(fake().commands()[0].piped);
  EXPECT_EQ(fake().commands()[0].text, kFactoryModePipeline);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FactoryModeValue, ::testing::ValuesIn(kModeRows),
                         test::RowName());

// One programming case: the address given, what the read-back yields, and whether programming
// counts as done.
struct ReadBackRow {
  const char* name;
  const char* mac;
  const char* read_back;
  unsigned expected;
};

void PrintTo(const ReadBackRow& row, std::ostream* os) {
  *os << row.name;
}

// The comparison is case sensitive. Only the first 17 characters of the read-back count, the
// length of six two-digit groups and five colons, so a longer read-back with the right start
// passes.
const ReadBackRow kReadBackRows[] = {
    {"equal", "02:00:00:10:20:30", "02:00:00:10:20:30", 1},
    {"equal, upper case", "0A:1B:2C:3D:4E:5F", "0A:1B:2C:3D:4E:5F", 1},
    {"case differs", "0a:1b:2c:3d:4e:5f", "0A:1B:2C:3D:4E:5F", 0},
    {"case differs the other way", "0A:1B:2C:3D:4E:5F", "0a:1b:2c:3d:4e:5f", 0},
    {"only the first 17 characters count", "02:00:00:10:20:30", "02:00:00:10:20:30:ff", 1},
    {"another address", "02:00:00:10:20:30", "02:00:00:10:20:31", 0},
    {"nothing stored", "02:00:00:10:20:30", "", 0},
};

class ReadBack : public test::FakePlatformTable<ReadBackRow> {};

TEST_P(ReadBack, Decides) {
  const ReadBackRow& c = GetParam();
  fake().on_command(kMacReadBack, {c.read_back, nullptr});
  test::capture_start();
  EXPECT_EQ(program_factory_mac(c.mac), c.expected);
  const std::string out = test::capture_stdout();
  // The exact boot-loader write expected for the row's address.
  const std::string write = "/bin/fw_setenv ethaddr " + std::string(c.mac);
  std::string expected_out =
      "Set Factory MAC = " + write + "\npopen=" + c.read_back + "\ncompare value=" + c.mac + "\n";
  // Every case writes and reads back. Only a matching read-back adds the success line and the
  // delayed power-off command.
  Commands expected_commands = {write, kMacReadBack};
  if (c.expected == 1) {
    expected_out += "Set Factory MAC1 Successed!\n";
    expected_commands.push_back(kPowerOffLater);
  }
  EXPECT_EQ(out, expected_out);
  EXPECT_EQ(fake().command_texts(), expected_commands);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ReadBack, ::testing::ValuesIn(kReadBackRows), test::RowName());

TEST_F(FactoryMacTest, MalformedMacRunsNothing) {
  // Each text breaks one rule: length, separator, hex digit, leading or trailing characters, or
  // shell text after a valid address.
  for (const char* bad :
       {"", "02:00:00:10:20:3", "02:00:00:10:20:300", "02-00-00-10-20-30", "02:00:00:10:20:3g",
        "02:00:00:10:20:30;/sbin/reboot", "020:00:00:10:20:3", " 02:00:00:10:20:30",
        "02:00:00:10:20:30\n", "02:00:00:10:20:$(", "0x:00:00:10:20:30"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_mac_text(bad));
    // A refused text yields 0 from program_factory_mac as well as false from is_mac_text.
    EXPECT_EQ(program_factory_mac(bad), 0U);
  }
  // A null text is refused like a malformed one.
  EXPECT_FALSE(is_mac_text(nullptr));
  EXPECT_EQ(program_factory_mac(nullptr), 0U);
  // No command ran for any of the texts above, so the refusal happens before the shell is reached.
  EXPECT_TRUE(fake().commands().empty());
  // Hex digits of either case pass the syntax check. "FF:FF:FF:FF:FF:FF" passes here even though
  // UsableAddress refuses it as broadcast.
  for (const char* good : {"02:00:00:10:20:30", "aA:bB:cC:dD:eE:fF", "FF:FF:FF:FF:FF:FF"}) {
    EXPECT_TRUE(is_mac_text(good)) << good;
  }
}

// Well-formed texts that no interface can own are refused before anything runs: the boot loader
// would otherwise give the appliance an address nobody can reach. The group bit alone decides: a
// locally administered unicast address and one with zeros after its first byte are written.
struct UsableRow {
  // One address and the exact refusal trace expected for it.
  const char* name;
  const char* mac;
  const char* trace;  // null: written
};

void PrintTo(const UsableRow& row, std::ostream* os) {
  *os << row.name;
}

// The group bit is the lowest bit of the first byte. Example: 0x33 is 0011 0011, low bit set, so
// it is refused. 0xFE ends in 0 and is written. All-zero and broadcast addresses get their own
// messages.
const UsableRow kUsableRows[] = {
    {"all zero", "00:00:00:00:00:00", "Set Factory MAC refused: all-zero address\n"},
    {"broadcast", "FF:FF:FF:FF:FF:FF", "Set Factory MAC refused: broadcast address\n"},
    {"broadcast in lower case", "ff:ff:ff:ff:ff:ff",
     "Set Factory MAC refused: broadcast address\n"},
    {"IPv4 multicast", "01:00:5E:00:00:01", "Set Factory MAC refused: group address\n"},
    {"IPv6 multicast", "33:33:00:00:00:01", "Set Factory MAC refused: group address\n"},
    {"group bit with the local bit", "03:00:00:10:20:30",
     "Set Factory MAC refused: group address\n"},
    {"locally administered", "02:00:00:00:00:00", nullptr},
    {"zeros after the first byte", "00:00:00:00:00:01", nullptr},
    {"all ones but the group bit", "FE:FF:FF:FF:FF:FF", nullptr},
};

class UsableAddress : public test::FakePlatformTable<UsableRow> {};

TEST_P(UsableAddress, OnlyAUnicastAddressIsWritten) {
  const UsableRow& c = GetParam();
  if (c.trace != nullptr) {
    test::capture_start();
    EXPECT_EQ(program_factory_mac(c.mac), 0U);
    // A refusal prints exactly one line and runs nothing.
    EXPECT_EQ(test::capture_stdout(), c.trace);
    EXPECT_TRUE(fake().commands().empty());
  } else {
    // The read-back is scripted to return the same address, so an accepted row ends with 1.
    fake().on_command(kMacReadBack, {c.mac, nullptr});
    EXPECT_EQ(program_factory_mac(c.mac), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, UsableAddress, ::testing::ValuesIn(kUsableRows),
                         test::RowName());

}  // namespace
}  // namespace vesk::actions
