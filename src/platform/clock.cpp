// CLOCK_MONOTONIC in milliseconds.
#include "platform/clock.h"

#include <time.h>

namespace vesk::platform {

// Reads the clock that "date -s" cannot move, so rate limits stay steady.
std::uint64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds times 1000 plus nanoseconds cut to whole milliseconds: 2 s and 1,999,999 ns give 2001.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace vesk::platform
