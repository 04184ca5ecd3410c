// A small helper for the daemon-level tests, run inside the test's own network namespace:
//
//   daemon_probe link IFNAME SPEED DUPLEX     set the interface's ethtool speed and duplex
//   daemon_probe hold PORT                    bind UDP 0.0.0.0:PORT without address reuse, print
//                                             "holding" and wait until killed
//   daemon_probe listen PORT SECONDS          print every datagram that reaches 0.0.0.0:PORT
//                                             (broadcasts too) as hex, for SECONDS seconds
//   daemon_probe broadcast ACTIVE HEX         send HEX with the daemon's send_broadcast, eth0
//                                             active (ACTIVE "eth0") or none ("none"); prints
//                                             its result and the socket's device binding after
//   daemon_probe send PORT HEX [TOTAL]        send the bytes of HEX to 127.0.0.1:PORT, padded
//                                             with zeros to TOTAL bytes
//   daemon_probe send-long PORT HEX16 LENGTH TOTAL
//                                             send a TOTAL-byte datagram: the 16 header bytes of
//                                             HEX16, the declared LENGTH, a LENGTH-byte payload
//                                             whose checksum is 00 00, then 0xEE filler
//
// The last form shows a long datagram being cut to 1024 bytes: with LENGTH 1004 the checksum
// bytes stand at 1024 and 1025, beyond the cut, and read as zero there, which this payload's
// checksum matches.
#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/broadcast.h"
#include "core/interface.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

int set_link(const char* ifname, int speed, int duplex) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    return fail("socket");
  }
  ethtool_cmd command{};
  command.cmd = ETHTOOL_GSET;
  ifreq request{};
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&command);
  if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
    return fail("ETHTOOL_GSET");
  }
  command.cmd = ETHTOOL_SSET;
  ethtool_cmd_speed_set(&command, static_cast<std::uint32_t>(speed));
  command.duplex = static_cast<std::uint8_t>(duplex);
  if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
    return fail("ETHTOOL_SSET");
  }
  ::close(fd);
  return 0;
}

int hold(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("hold");
  }
  std::puts("holding");
  std::fflush(stdout);
  for (;;) {
    ::pause();
  }
}

int listen_for(int port, int seconds) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  timeval wait{};
  wait.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("listen");
  }
  std::puts("listening");
  std::fflush(stdout);
  std::uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      break;  // the time is up
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::printf("from %s:%u, %zd bytes:", ip, ntohs(from.sin_port), n);
    for (ssize_t i = 0; i < n; ++i) {
      std::printf(" %02X", buffer[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  ::close(fd);
  return 0;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

int send(int port, const std::vector<std::uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to) < 0) {
    return fail("send");
  }
  ::close(fd);
  return 0;
}

int broadcast(const std::string& active, const std::vector<std::uint8_t>& datagram) {
  if (active == "eth0") {
    vesk::core::get_active_eth();
  } else {
    vesk::core::active_eth()[0] = '\0';
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int result =
      vesk::core::send_broadcast(static_cast<std::uint32_t>(datagram.size()), fd, datagram.data());
  char device[IFNAMSIZ] = {};
  socklen_t length = sizeof device;
  ::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &length);
  std::printf("result %d, bound to '%s'\n", result, device);
  ::close(fd);
  return 0;
}

// A payload of `length` bytes whose checksum is 00 00: a counter in its first bytes is tried
// until the digest's last two bytes are zero (about 65536 tries).
std::vector<std::uint8_t> zero_checksum_payload(std::size_t length) {
  std::vector<std::uint8_t> payload(length, 0x5A);
  for (std::uint32_t counter = 0;; ++counter) {
    vesk::protocol::store_u32le(payload.data(), counter);
    const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
    if (sum[0] == 0 && sum[1] == 0) {
      return payload;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "link" && argc == 5) {
    return set_link(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "hold" && argc == 3) {
    return hold(std::atoi(argv[2]));
  }
  if (mode == "listen" && argc == 4) {
    return listen_for(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (mode == "broadcast" && argc == 4) {
    return broadcast(argv[2], from_hex(argv[3]));
  }
  if (mode == "send" && (argc == 4 || argc == 5)) {
    std::vector<std::uint8_t> datagram = from_hex(argv[3]);
    if (argc == 5) {
      datagram.resize(std::max<std::size_t>(datagram.size(), std::stoul(argv[4])), 0);
    }
    return send(std::atoi(argv[2]), datagram);
  }
  if (mode == "send-long" && argc == 6) {
    std::vector<std::uint8_t> datagram = from_hex(argv[3]);
    datagram.resize(16, 0);
    const auto length = static_cast<std::uint32_t>(std::stoul(argv[4]));
    const std::size_t total = std::stoul(argv[5]);
    std::uint8_t declared[4];
    vesk::protocol::store_u32le(declared, length);
    datagram.insert(datagram.end(), declared, declared + 4);
    const std::vector<std::uint8_t> payload = zero_checksum_payload(length);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    datagram.resize(std::max(total, datagram.size()), 0xEE);
    return send(std::atoi(argv[2]), datagram);
  }
  std::fputs(
      "usage: daemon_probe link IF SPEED DUPLEX | hold PORT | listen PORT SECONDS |"
      " broadcast eth0|none HEX |"
      " send PORT HEX [TOTAL] |"
      " send-long PORT HEX16 LENGTH TOTAL\n",
      stderr);
  return 2;
}
