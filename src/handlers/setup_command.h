// The setup command (2/3): network settings, date and time, data RAID creation and the account
// setting, answered with a setup reply (2/4).
#pragma once

#include <cstdint>

#include "handlers/frame.h"

namespace vesk::handlers {

// Carries out the sub-function named by request cell (0,0) and builds the setup reply in the
// shared reply buffer; stores its length. The user id and password are not checked.
const std::uint8_t* handle_setup_command(const HandlerInput& input);

// Accepts the two account texts and changes nothing. Always 0.
unsigned apply_account_setting(const char* first, const char* second);

}  // namespace vesk::handlers
