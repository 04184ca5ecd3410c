// Sockets and interface ioctls: the only place in the daemon that calls socket(2), ioctl(2),
// select(2), recvfrom(2) and sendto(2). Unlike the files-and-commands seam these are real in every
// build; they are exercised against interfaces inside network namespaces that the tests create,
// never against the host's own.
#pragma once

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vesk::platform {

int udp_socket();     // socket(AF_INET, SOCK_DGRAM, 0); -1 and errno on failure
int packet_socket();  // socket(AF_INET, SOCK_PACKET, htons(ETH_P_ARP)): the interface-query socket
void close_socket(int fd);

// setsockopt at level SOL_SOCKET; returns setsockopt's result.
int set_socket_option(int fd, int option, const void* value, socklen_t length);

// Binds to 0.0.0.0:port (port in host order); returns bind's result.
int bind_any(int fd, std::uint16_t port);

// select(1024, {fd}, null, null, no time-out); returns select's result.
int wait_readable(int fd);

ssize_t receive_from(int fd, void* buffer, std::size_t size, sockaddr_in* from,
                     socklen_t* from_length);
ssize_t send_to(int fd, const void* data, std::size_t size, const sockaddr_in* to);

// ioctl(fd, request, ifr); returns ioctl's result.
int interface_ioctl(int fd, unsigned long request, ifreq* ifr);

}  // namespace vesk::platform
