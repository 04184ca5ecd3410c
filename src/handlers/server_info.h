// The server information reply (2/2): disks, data RAID volume, service switches, web server,
// post-create program, share folder and the daemon's version.
#pragma once

#include <cstdint>

#include "handlers/frame.h"

namespace vesk::handlers {

// Builds the 30-cell reply (29 without the RAID status file) in the shared reply buffer and
// stores its length; null only when the cells do not fit a datagram. The user id and password
// are not checked: every server information request is answered alike.
const std::uint8_t* build_server_info_reply(const HandlerInput& input);

}  // namespace vesk::handlers
