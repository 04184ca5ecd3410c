// The daemon's clock for rate limits: monotonic, so a "date -s" from a setup request cannot move
// it. Real in every build, like the sockets.
#pragma once

#include <cstdint>

namespace vesk::platform {

// Milliseconds of CLOCK_MONOTONIC.
std::uint64_t monotonic_ms();

}  // namespace vesk::platform
