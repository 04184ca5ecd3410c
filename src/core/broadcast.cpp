// Every reply leaves as a broadcast to 255.255.255.255, port 11001, out of the active interface.
//
// The socket is bound to the active interface only for the time of one send, so that while the
// daemon waits for the next datagram it accepts requests from every interface. With no active
// interface the binding is removed and the datagram leaves by the routing table.
#include "core/broadcast.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/interface.h"
#include "core/socket_options.h"
#include "platform/net.h"
#include "protocol/packet.h"

namespace vesk::core {

namespace {

// SO_BINDTODEVICE takes 32 bytes here: the interface name (at most 16 bytes of it), the rest zero.
constexpr socklen_t kDeviceBindingSize = 32;

void remove_device_binding(int socket) {
  const char unbound[kDeviceBindingSize] = {};
  platform::set_socket_option(socket, SO_BINDTODEVICE, unbound, kDeviceBindingSize);
}

}  // namespace

int send_broadcast(std::uint32_t length, int socket, const std::uint8_t* datagram) {
  platform::set_socket_option(socket, SO_BROADCAST, &sock_opt_on, sizeof sock_opt_on);

  // The device-binding buffer of this send.
  char device[kDeviceBindingSize] = {};
  std::strncpy(device, active_eth(), 16);
  if (platform::set_socket_option(socket, SO_BINDTODEVICE, device, kDeviceBindingSize) != 0) {
    std::printf("Can't Config SO_BINDTODEVICE to dev %s \n", active_eth());
    return 0;
  }

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  destination.sin_port = htons(protocol::kReplyPort);
  if (platform::send_to(socket, datagram, length, &destination) < 0) {
    std::printf("send error(%d)\n", errno);
    remove_device_binding(socket);
    return 0;
  }
  remove_device_binding(socket);
  return 1;
}

}  // namespace vesk::core
