// The discovery budget against arrival schedules: a utility's pace is never limited, a flood gets
// at most 10 answers in any second, and every dropped request is counted by a summary line, one
// line a second at most.
#include "core/discovery_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/capture.h"

namespace vesk::core {
namespace {

// Arrivals: `count` requests, one every `gap_ms`, starting at `start_ms`.
struct Burst {
  std::uint64_t start_ms;
  std::uint64_t gap_ms;
  std::uint64_t count;
};

struct Schedule {
  const char* name;
  std::vector<Burst> bursts;
  std::uint64_t answered;     // requests admitted in all
  std::size_t summary_lines;  // summary lines printed in all
};

void PrintTo(const Schedule& row, std::ostream* out) {
  *out << row.name;
}

struct Summary {
  std::uint64_t at_ms;
  unsigned long long count;
};

class DiscoveryBudgetTest : public ::testing::TestWithParam<Schedule> {};

TEST_P(DiscoveryBudgetTest, AnswersAtMostTenASecondAndCountsTheRest) {
  DiscoveryBudget budget;
  std::vector<std::uint64_t> admitted_at;
  std::vector<Summary> summaries;
  std::uint64_t dropped = 0;

  std::vector<std::uint64_t> arrivals;
  for (const Burst& burst : GetParam().bursts) {
    for (std::uint64_t i = 0; i < burst.count; ++i) {
      arrivals.push_back(burst.start_ms + i * burst.gap_ms);
    }
  }
  test::capture_start();
  std::string printed;
  for (std::uint64_t now : arrivals) {
    const bool admit = discovery_budget_admit(budget, now);
    // Who printed what when: the capture is read whenever the summary counters moved.
    if (budget.reported && budget.reported_at_ms == now && budget.dropped == 0 &&
        (summaries.empty() || summaries.back().at_ms != now)) {
      printed = test::capture_stdout();
      unsigned long long count = 0;
      ASSERT_EQ(std::sscanf(printed.c_str(),
                            "discovery: %llu requests not answered (at most 10 answers a second)\n",
                            &count),
                1)
          << printed;
      EXPECT_EQ(printed, "discovery: " + std::to_string(count) +
                             " requests not answered (at most 10 answers a second)\n");
      summaries.push_back({now, count});
      test::capture_start();
    }
    if (admit) {
      admitted_at.push_back(now);
    } else {
      ++dropped;
    }
  }
  printed = test::capture_stdout();
  EXPECT_EQ(printed, "");

  EXPECT_EQ(admitted_at.size(), GetParam().answered);
  EXPECT_EQ(summaries.size(), GetParam().summary_lines);
  // Never more than 10 answers within any 1000 ms.
  for (std::size_t i = 10; i < admitted_at.size(); ++i) {
    EXPECT_GE(admitted_at[i] - admitted_at[i - 10], 1000u) << "answer " << i;
  }
  // Summary lines a second apart, and every drop either reported or still pending.
  unsigned long long reported = 0;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    reported += summaries[i].count;
    if (i > 0) {
      EXPECT_GE(summaries[i].at_ms - summaries[i - 1].at_ms, 1000u) << "summary " << i;
    }
  }
  EXPECT_EQ(reported + budget.dropped, dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, DiscoveryBudgetTest,
    ::testing::Values(
        // A utility asking every 100 ms for a minute is answered every time, without a line.
        Schedule{"utility_pace", {{0, 100, 600}}, 600, 0},
        // Ten at once are answered; the eleventh is dropped and reported at once.
        Schedule{"burst_of_eleven", {{5000, 0, 11}}, 10, 1},
        // 1,000 a second for 3 s: ten answers a second, a line at the first drop and one a second.
        Schedule{"flood_three_seconds", {{0, 1, 3000}}, 30, 3},
        // After a flood, the first request a second later is answered and reports the tail.
        Schedule{"flood_then_quiet", {{0, 1, 1500}, {3000, 0, 1}}, 21, 3},
        // Requests 100 ms apart after a burst of 20: answered again once the burst's second ends.
        Schedule{"burst_then_pace", {{0, 0, 20}, {100, 100, 20}}, 21, 2},
        // The clock's first reading may be zero or large; neither starts the budget used up.
        Schedule{"late_clock", {{1ull << 40, 100, 40}}, 40, 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk::core
