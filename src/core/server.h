// Start-up, the receive loop and the handling of one datagram.
#pragma once

namespace vesk::core {

// main's body: the version line, then server_start; 0 when start-up failed.
int daemon_main();

// Socket, address reuse, active interface, bind to 0.0.0.0:11000, start-up announcement, loop.
// -1 on failure; does not return on success.
int server_start();

[[noreturn]] void server_loop(int socket);

// Receives one datagram, validates it and dispatches it; the dispatcher's result or 0.
int receive_datagram(int socket);

}  // namespace vesk::core
