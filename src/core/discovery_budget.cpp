// The discovery budget: a request is answered when fewer than 10 answers fall in the second
// before it. The ring holds the last 10 answer times, so the decision is one comparison with the
// oldest of them, in fixed memory whatever the flood.
#include "core/discovery_budget.h"

#include <cstdio>

namespace vesk::core {

namespace {

bool second_passed(std::uint64_t since_ms, std::uint64_t now_ms) {
  return now_ms >= since_ms && now_ms - since_ms >= kDiscoveryWindowMs;
}

}  // namespace

bool discovery_budget_admit(DiscoveryBudget& budget, std::uint64_t now_ms) {
  std::uint64_t& oldest = budget.answered_at_ms[budget.answers % kDiscoveryAnswersPerSecond];
  const bool admit = budget.answers < kDiscoveryAnswersPerSecond || second_passed(oldest, now_ms);
  if (admit) {
    oldest = now_ms;
    ++budget.answers;
  } else {
    ++budget.dropped;
  }
  if (budget.dropped > 0 && (!budget.reported || second_passed(budget.reported_at_ms, now_ms))) {
    std::printf("discovery: %llu requests not answered (at most %zu answers a second)\n",
                static_cast<unsigned long long>(budget.dropped), kDiscoveryAnswersPerSecond);
    budget.dropped = 0;
    budget.reported_at_ms = now_ms;
    budget.reported = true;
  }
  return admit;
}

}  // namespace vesk::core
