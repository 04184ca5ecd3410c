// The value passed wherever the daemon switches a socket option on.
#pragma once

namespace vesk::core {

// Shared by server_start (SO_REUSEADDR) and allow_broadcast (SO_BROADCAST); only read, never
// changed. Any non-zero value switches an option on; its size, 4 bytes, is the option length.
inline int sock_opt_on = 6;

}  // namespace vesk::core
