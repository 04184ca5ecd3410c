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

ssize_t send_out_of(int fd, const void* data, std::size_t size, const sockaddr_in* to,
                    int interface_index) {
  // One control message, IP_PKTINFO, with the interface and no source address of its own: the
  // source is chosen as for any datagram out of that interface. Without an interface there is no
  // control message, and the datagram goes as sendto would send it.
  union {
    cmsghdr header;
    char space[CMSG_SPACE(sizeof(in_pktinfo))];
  } control{};
  control.header.cmsg_level = IPPROTO_IP;
  control.header.cmsg_type = IP_PKTINFO;
  control.header.cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_ifindex = interface_index;
  std::memcpy(CMSG_DATA(&control.header), &info, sizeof info);
  iovec piece{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_in*>(to);
  message.msg_namelen = sizeof *to;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  if (interface_index != 0) {
    message.msg_control = control.space;
    message.msg_controllen = sizeof control.space;
  }
  return ::sendmsg(fd, &message, 0);
}

namespace {

// Names the interface in a fresh, zero-filled request (cut to the kernel's 15 characters), points
// its data at `data` when there is any, and issues the ioctl; false, with its errno, when it
// fails. One function for every query: the daemon carries its code once.
bool interface_ioctl(int fd, const char* ifname, unsigned long code, ifreq& request,
                     void* data = nullptr) {
  request = ifreq{};
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  if (data != nullptr) {
    request.ifr_data = static_cast<char*>(data);
  }
  return ::ioctl(fd, code, &request) == 0;
}

}  // namespace

bool query_hardware_address(int fd, const char* ifname, std::array<std::uint8_t, 6>& mac) {
  ifreq request;
  if (!interface_ioctl(fd, ifname, SIOCGIFHWADDR, request)) {
    return false;
  }
  std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
  return true;
}

bool query_ipv4(int fd, const char* ifname, unsigned long request_code,
                std::array<std::uint8_t, 4>& address) {
  ifreq request;
  if (!interface_ioctl(fd, ifname, request_code, request)) {
    return false;
  }
  // The 4 address bytes of the returned sockaddr_in, as they lie (network order).
  sockaddr_in inet{};
  std::memcpy(&inet, &request.ifr_addr, sizeof inet);
  std::memcpy(address.data(), &inet.sin_addr, address.size());
  return true;
}

bool query_interface_index(int fd, const char* ifname, int& index) {
  ifreq request;
  if (!interface_ioctl(fd, ifname, SIOCGIFINDEX, request)) {
    return false;
  }
  index = request.ifr_ifindex;
  return true;
}

bool query_link_settings(int fd, const char* ifname, ethtool_cmd& settings) {
  settings = ethtool_cmd{};
  settings.cmd = ETHTOOL_GSET;
  ifreq request;
  return interface_ioctl(fd, ifname, SIOCETHTOOL, request, &settings);
}

}  // namespace vesk::platform
