// The maintenance request (5/1): disk format, firmware install and self-update, each announced
// by one reply and reported by a second (5/2), for the administrator only.
#pragma once

#include <cstdint>

#include "handlers/frame.h"

namespace vesk::handlers {

// Function codes: the announcing code of a sub-function, then its run code.
inline constexpr unsigned kFormatAnnounce = 10;
inline constexpr unsigned kFormatRun = 11;
inline constexpr unsigned kInstallAnnounce = 20;
inline constexpr unsigned kInstallRun = 21;
inline constexpr unsigned kSelfUpdateAnnounce = 30;
inline constexpr unsigned kSelfUpdateRun = 31;

// Checks the credentials, runs the action of a run code, and builds the reply in the shared reply
// buffer: (0,1) = credentials accepted, then the code's cell (absent when refused). `outcome`,
// when given, receives the value of the code's cell (1 succeeded, 2 failed), 0 when there is none.
const std::uint8_t* handle_maintenance(const HandlerInput& input, unsigned function_code,
                                       std::uint8_t* outcome = nullptr);

}  // namespace vesk::handlers
