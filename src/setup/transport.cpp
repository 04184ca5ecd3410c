// Sockets of vesk-setup: open, broadcast, receive with a deadline.
#include "setup/transport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/packet.h"

namespace vesk::setup {

namespace {

// Pairs a label with the text of the current errno. It must be called right after the failing
// call, before anything else can change errno.
std::string reason(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The all-ones broadcast address on the given port, in network byte order. It is used both for the
// routing probe and for sending requests.
sockaddr_in broadcast_to(std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  return to;
}

// Copies the four bytes of s_addr as they are stored, in network order.
Ipv4 to_ipv4(in_addr address) {
  Ipv4 ip{};
  std::memcpy(ip.data(), &address.s_addr, ip.size());
  return ip;
}

// The address a broadcast from this PC leaves with: the interface's own address when one is
// named, else the one the routing table chooses for 255.255.255.255 (a connected UDP socket sends
// nothing, it only asks the kernel).
bool find_local_address(const std::string& interface, Ipv4& local, std::string& error) {
  // A separate short-lived socket, closed before return on every path, so the probing connect
  // never touches the link's own socket.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = reason("socket");
    return false;
  }
  bool ok = false;
  if (!interface.empty()) {
    ifreq request{};
    // The copy stops at IFNAMSIZ - 1, and the zeroed request supplies the terminator. link_open
    // has already refused longer names.
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFADDR, &request) == 0) {
      local = to_ipv4(reinterpret_cast<sockaddr_in*>(&request.ifr_addr)->sin_addr);
      ok = true;
    } else {
      error = "interface " + interface + " has no IPv4 address: " + std::strerror(errno);
    }
  } else {
    const int on = 1;
    const sockaddr_in to = broadcast_to(protocol::kRequestPort);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // The chain stops at the first failing call, so errno in the message comes from that call.
    // SO_BROADCAST is set before connecting to the broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &size) != 0) {
      error = "no interface to broadcast from (" + std::string(std::strerror(errno)) +
              "); name one with --interface";
    } else if (from.sin_addr.s_addr == htonl(INADDR_ANY)) {
      error = "no interface with an IPv4 address; name one with --interface";
    } else {
      local = to_ipv4(from.sin_addr);
      ok = true;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<Link> link_open(const std::string& interface, std::string& error) {
  // IFNAMSIZ includes the terminating byte, so a name this long could not be held in ifr_name.
  if (interface.size() >= IFNAMSIZ) {
    error = "interface name too long: " + interface;
    return std::nullopt;
  }
  Link link;
  link.interface = interface;
  link.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (link.fd < 0) {
    error = reason("socket");
    return std::nullopt;
  }
  const int on = 1;
  sockaddr_in here{};
  here.sin_family = AF_INET;
  here.sin_port = htons(protocol::kReplyPort);
  here.sin_addr.s_addr = htonl(INADDR_ANY);
  // Each step runs only when the one before succeeded. SO_REUSEADDR precedes bind so it takes
  // effect. The first failure sets error and falls through to link_close, so the descriptor is
  // closed on every failed path.
  if (::setsockopt(link.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(link.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    error = reason("setsockopt");
  } else if (!interface.empty() &&
             ::setsockopt(link.fd, SOL_SOCKET, SO_BINDTODEVICE, interface.c_str(),
                          static_cast<socklen_t>(interface.size())) != 0) {
    error = "no interface " + interface + ": " + std::strerror(errno);
  } else if (::bind(link.fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0) {
    error = reason("bind 0.0.0.0:11001");
  } else if (find_local_address(interface, link.local, error)) {
    return link;
  }
  link_close(link);
  return std::nullopt;
}

// Resets fd to -1, so closing twice, or closing a link that never opened, does nothing.
void link_close(Link& link) {
  if (link.fd >= 0) {
    ::close(link.fd);
    link.fd = -1;
  }
}

bool link_send(const Link& link, std::span<const std::uint8_t> datagram, std::string& error) {
  const sockaddr_in to = broadcast_to(protocol::kRequestPort);
  const ssize_t sent = ::sendto(link.fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // The whole datagram must go out in one send; any shorter count is reported as failure.
  if (sent != static_cast<ssize_t>(datagram.size())) {
    error = reason("send to 255.255.255.255:11000");
    return false;
  }
  return true;
}

ReceiveStatus link_receive(const Link& link,
                           std::optional<std::chrono::steady_clock::time_point> deadline,
                           Received& out, std::string& error) {
  for (;;) {
    // With no deadline, -1 makes poll wait without limit.
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so that 0.4 ms left waits 1 ms rather than polling with a zero timeout. Zero
      // or less left ends the call with kTimeout.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return ReceiveStatus::kTimeout;
      }
      // Capped at 1,000,000 ms so the value fits an int. A longer deadline just loops and
      // recomputes what is left.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000 * 1000));
    }
    pollfd watch{link.fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = reason("poll");
      return ReceiveStatus::kError;
    }
    if (ready == 0) {
      continue;  // the deadline test above decides
    }
    // Larger than any datagram of this protocol, so that an oversized one is seen whole enough
    // to be recognised as such; MSG_TRUNC would cut anything longer, which is then not ours.
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        ::recvfrom(link.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = reason("recvfrom");
      return ReceiveStatus::kError;
    }
    out.bytes.assign(buffer, buffer + got);
    // The sender's address as seen by the socket, independent of anything the datagram's bytes
    // claim.
    out.from = to_ipv4(from.sin_addr);
    return ReceiveStatus::kDatagram;
  }
}

}  // namespace vesk::setup
