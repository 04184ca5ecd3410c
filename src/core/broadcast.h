// Sending a datagram as a broadcast to 255.255.255.255:11001 out of the active interface.
#pragma once

#include <cstdint>

namespace vesk::core {

// Lets the socket send broadcasts (SO_BROADCAST): once, before its first send_broadcast. The
// option belongs to the socket for its life, whatever its interfaces and addresses do.
void allow_broadcast(int socket);

// 1 when sent, 0 otherwise. The socket is never bound to an interface by it.
int send_broadcast(std::uint32_t length, int socket, const std::uint8_t* datagram);

}  // namespace vesk::core
