// Setting the clock: the date command's argument order, and time texts refused before the shell.
#include "actions/time_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::actions {
namespace {

using namespace vesk::test;
using TimeSettingsTest = test::FakePlatformTest;

// Checks that a time text YYYYMMDDhhmmss becomes one date command with its fields reordered as
// MMDDhhmmYYYY.ss, and that malformed texts are refused before any command. Digits are moved by
// position only, so month 13 passes through and a fifteenth digit is ignored. Texts that are too
// short, hold a non-digit, are empty or are null make both entry points return 1 and record
// nothing. The service flags add no command of their own.
struct DateRow {
  const char* name;
  const char* time;
  const char* command;
};

void PrintTo(const DateRow& row, std::ostream* os) {
  *os << row.name;
}
// Worked example: "20240315093005" gives 03 15 09 30, then 2024, then .05.
const DateRow kDateRows[] = {
    {"plain", "20240315093005", "date 031509302024.05"},
    {"month 13 still goes to date", "20241301000000", "date 130100002024.00"},
    {"only the fixed positions count", "202403150930059", "date 031509302024.05"},
};

class DateCommand : public test::FakePlatformTable<DateRow> {};

TEST_P(DateCommand, InMonthDayHourMinuteYearSecondOrder) {
  const DateRow& c = GetParam();
  test::capture_start();
  EXPECT_EQ(
      set_time_and_services({.time = c.time, .ftp = "1", .itune = "0", .photo = "1", .bt = "0"}),
      0U);
  EXPECT_EQ(test::capture_stdout(), "cmd = " + std::string(c.command) + "\n");
  EXPECT_EQ(fake().command_texts(), Commands{c.command});
}

INSTANTIATE_TEST_SUITE_P(Times, DateCommand, ::testing::ValuesIn(kDateRows), test::RowName());

TEST_F(TimeSettingsTest, NonDigitOrShortTimeRunsNothing) {
  for (const char* bad :
       {"2024031509300", "2024-03-15 093", "2024031509300;", "", "date;reboot;x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(set_system_time(bad), 1U);
    EXPECT_EQ(
        set_time_and_services({.time = bad, .ftp = "0", .itune = "0", .photo = "0", .bt = "0"}),
        1U);
  }
  EXPECT_EQ(set_system_time(nullptr), 1U);
  EXPECT_TRUE(fake().commands().empty());
}

}  // namespace
}  // namespace vesk::actions
