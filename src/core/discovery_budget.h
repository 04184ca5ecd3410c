// The discovery budget: at most 10 discovery answers in any second.
//
// A discovery request needs no MAC address and no key and may come from anywhere, yet each answer
// runs two shell pipelines and broadcasts up to about 430 bytes to the whole segment. Without a
// budget a flood of 20-byte requests pins the appliance's CPU, delays every other request behind
// it and is amplified onto the LAN. A setup utility sends one discovery at a time and never comes
// near the budget. Requests over it are dropped without an answer or a trace of their own; one
// summary line a second counts them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::core {

inline constexpr std::size_t kDiscoveryAnswersPerSecond = 10;
inline constexpr std::uint64_t kDiscoveryWindowMs = 1000;

// The times of the last answers and the drops not yet reported. One instance, owned by the
// receive loop.
struct DiscoveryBudget {
  std::uint64_t answered_at_ms[kDiscoveryAnswersPerSecond] = {};  // ring, oldest at `answers % N`
  std::uint64_t answers = 0;                                      // answers admitted so far
  std::uint64_t dropped = 0;  // drops since the last summary line
  std::uint64_t reported_at_ms = 0;
  bool reported = false;  // a summary line has been printed
};

// Decides one discovery request that arrives at `now_ms` (a monotonic clock): true when it may be
// answered (it is then counted against the budget), false when it is to be dropped. Prints the
// summary line "discovery: N requests not answered (at most 10 answers a second)" when drops are
// pending and the previous summary is a second old or there was none.
bool discovery_budget_admit(DiscoveryBudget& budget, std::uint64_t now_ms);

}  // namespace vesk::core
