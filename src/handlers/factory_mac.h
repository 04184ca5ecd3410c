// The factory MAC request (6/1): writes the appliance's MAC address into the boot loader's
// environment in factory mode, for the administrator only, and answers with a 6/2 reply.
#pragma once

#include <cstdint>

#include "handlers/frame.h"

namespace vesk::handlers {

// Builds the reply (0,1) = result, (3,2) = credential status in the shared reply buffer and
// stores its length. Result: 0 refused, no MAC cell, unusable MAC or not confirmed; 1 written and
// confirmed (power-off started); 2 not in factory mode.
const std::uint8_t* handle_factory_mac(const HandlerInput& input);

}  // namespace vesk::handlers
