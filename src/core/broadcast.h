// Sending a datagram as a broadcast to 255.255.255.255:11001 out of the active interface.
#pragma once

#include <cstdint>

namespace vesk::core {

// 1 when sent, 0 otherwise; the socket carries no device binding afterwards.
int send_broadcast(std::uint32_t length, int socket, const std::uint8_t* datagram);

}  // namespace vesk::core
