// Sockets and interface ioctls: the only place in the daemon that calls socket(2), ioctl(2),
// recvfrom(2) and sendmsg(2). Unlike the files-and-commands seam these are real in every
// build; they are exercised against interfaces inside network namespaces that the tests create,
// never against the host's own.
#pragma once

#include <linux/ethtool.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::platform {

// Every socket of the daemon is close-on-exec: the shell commands and scripts it runs, and a
// self-updated daemon, must not inherit port 11000 or a query socket.

// socket(AF_INET, SOCK_DGRAM, 0); -1 and errno on failure. The listening socket and the link query.
int udp_socket();

// The socket the interface address queries (SIOCGIFHWADDR, SIOCGIFADDR, SIOCGIFNETMASK,
// SIOCGIFBRDADDR) are issued on: an AF_INET datagram socket. These ioctls answer the same on any
// socket of the family; a packet socket would cost a kernel grace period (10-30 ms) on each
// close, which turned every keyed request into a stall. -1 and errno on failure.
int interface_query_socket();

// The daemon's one interface query socket, opened by the first call and kept for the daemon's
// life (close-on-exec): opening and closing a socket for every request cost more than the queries.
// It is bound to no interface, so it answers the same after an interface went down and came back.
// -1 and errno when it cannot be opened; the next call tries again.
int shared_query_socket();

void close_socket(int fd);

// setsockopt at level SOL_SOCKET; returns setsockopt's result.
int set_socket_option(int fd, int option, const void* value, socklen_t length);

// Binds to 0.0.0.0:port (port in host order); returns bind's result.
int bind_any(int fd, std::uint16_t port);

ssize_t receive_from(int fd, void* buffer, std::size_t size, sockaddr_in* from,
                     socklen_t* from_length);
// sendto out of the interface with this index (sendmsg with IP_PKTINFO): the route is looked up
// as for a socket bound to that interface, without binding the socket, which would keep it from
// receiving on the other interfaces and cost two option changes per datagram. Index 0: by the
// routing table, as sendto sends.
ssize_t send_out_of(int fd, const void* data, std::size_t size, const sockaddr_in* to,
                    int interface_index);

// The interface queries. Each names the interface in a zeroed request (cut to the kernel's 15
// characters) and issues one ioctl on fd; false, with the ioctl's errno, when it fails.
// SIOCGIFHWADDR: the hardware address.
bool query_hardware_address(int fd, const char* ifname, std::array<std::uint8_t, 6>& mac);
// SIOCGIFADDR, SIOCGIFNETMASK or SIOCGIFBRDADDR: the 4 address bytes in network order.
bool query_ipv4(int fd, const char* ifname, unsigned long request,
                std::array<std::uint8_t, 4>& address);
// SIOCGIFINDEX: the interface's index.
bool query_interface_index(int fd, const char* ifname, int& index);
// SIOCETHTOOL with ETHTOOL_GSET: the link settings.
bool query_link_settings(int fd, const char* ifname, ethtool_cmd& settings);

}  // namespace vesk::platform
