// Thin wrappers over the socket calls; see net.h for why they live in one file.
#include "platform/net.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace vesk::platform {

int udp_socket() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int interface_query_socket() {
  return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int shared_query_socket() {
  static int query_socket = -1;  // owned here; never closed while the daemon runs
  if (query_socket < 0) {
    query_socket = interface_query_socket();
  }
  return query_socket;
}

void close_socket(int fd) {
  ::close(fd);
}

int set_socket_option(int fd, int option, const void* value, socklen_t length) {
  return ::setsockopt(fd, SOL_SOCKET, option, value, length);
}

int bind_any(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

ssize_t receive_from(int fd, void* buffer, std::size_t size, sockaddr_in* from,
                     socklen_t* from_length) {
  return ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), from_length);
}

ssize_t send_to(int fd, const void* data, std::size_t size, const sockaddr_in* to) {
  return ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
}

ssize_t send_out_of(int fd, const void* data, std::size_t size, const sockaddr_in* to,
                    int interface_index) {
  if (interface_index == 0) {
    return send_to(fd, data, size, to);
  }
  iovec piece{const_cast<void*>(data), size};
  // The control buffer as an array of cmsghdr, so that it has the header's alignment.
  cmsghdr control[(CMSG_SPACE(sizeof(in_pktinfo)) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr)] = {};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(to);
  message.msg_namelen = sizeof *to;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  // No source address of its own: it is chosen as for any datagram out of that interface.
  in_pktinfo info{};
  info.ipi_ifindex = interface_index;
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  return ::sendmsg(fd, &message, 0);
}

namespace {

// A fresh, zero-filled request naming the interface (cut to the kernel's 15 characters).
ifreq request_for(const char* ifname) {
  ifreq request{};
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  return request;
}

}  // namespace

bool query_hardware_address(int fd, const char* ifname, std::array<std::uint8_t, 6>& mac) {
  ifreq request = request_for(ifname);
  if (::ioctl(fd, SIOCGIFHWADDR, &request) < 0) {
    return false;
  }
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  return true;
}

bool query_ipv4(int fd, const char* ifname, unsigned long request_code,
                std::array<std::uint8_t, 4>& address) {
  ifreq request = request_for(ifname);
  if (::ioctl(fd, request_code, &request) < 0) {
    return false;
  }
  // The 4 address bytes of the returned sockaddr_in, as they lie (network order).
  sockaddr_in inet{};
  std::memcpy(&inet, &request.ifr_addr, sizeof inet);
  std::memcpy(address.data(), &inet.sin_addr, address.size());
  return true;
}

bool query_interface_index(int fd, const char* ifname, int& index) {
  ifreq request = request_for(ifname);
  if (::ioctl(fd, SIOCGIFINDEX, &request) < 0) {
    return false;
  }
  index = request.ifr_ifindex;
  return true;
}

bool query_link_settings(int fd, const char* ifname, ethtool_cmd& settings) {
  settings = ethtool_cmd{};
  settings.cmd = ETHTOOL_GSET;
  ifreq request = request_for(ifname);
  request.ifr_data = reinterpret_cast<char*>(&settings);
  return ::ioctl(fd, SIOCETHTOOL, &request) == 0;
}

}  // namespace vesk::platform
