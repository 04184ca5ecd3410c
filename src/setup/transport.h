// The PC's UDP link to the appliances: the one place of vesk-setup that touches sockets.
//
// One socket does everything: bound to 0.0.0.0:11001 with SO_REUSEADDR (so that two utilities can
// listen at once; a broadcast reaches both), SO_BROADCAST to send requests to
// 255.255.255.255:11000, and with an interface name SO_BINDTODEVICE to that device.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "setup/arguments.h"

namespace vesk::setup {

struct Link {
  int fd = -1;
  Ipv4 local{};  // the address our requests leave from: the appliance names it in its replies
  std::string interface;
};

// Opens the link; on failure returns nothing and sets `error` to a one-line reason.
std::optional<Link> link_open(const std::string& interface, std::string& error);
void link_close(Link& link);

// Broadcasts a datagram to port 11000; false with `error` set on failure.
bool link_send(const Link& link, std::span<const std::uint8_t> datagram, std::string& error);

struct Received {
  std::vector<std::uint8_t> bytes;
  Ipv4 from{};
};

enum class ReceiveStatus { kDatagram, kTimeout, kError };

// Waits for the next datagram on port 11001 until the deadline (or, without one, for ever).
ReceiveStatus link_receive(const Link& link,
                           std::optional<std::chrono::steady_clock::time_point> deadline,
                           Received& out, std::string& error);

}  // namespace vesk::setup
