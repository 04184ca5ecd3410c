// Every reply leaves as a broadcast to 255.255.255.255, port 11001, out of the active interface.
//
// The datagram names the active interface itself (its index, by IP_PKTINFO), so the socket is
// never bound to an interface: while the daemon waits for the next datagram it accepts requests
// from every interface, and a send costs no option changes. The index is looked up for every
// send, since the interface may have been removed and made again since the last one. With no
// active interface the datagram leaves by the routing table.
#include "core/broadcast.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "core/interface.h"
#include "core/socket_options.h"
#include "platform/net.h"
#include "protocol/packet.h"

namespace vesk::core {

void allow_broadcast(int socket) {
  platform::set_socket_option(socket, SO_BROADCAST, &sock_opt_on, sizeof sock_opt_on);
}

int send_broadcast(std::uint32_t length, int socket, const std::uint8_t* datagram) {
  int interface_index = 0;
  if (active_eth()[0] != '\0' &&
      !platform::query_interface_index(socket, active_eth(), interface_index)) {
    // No such interface: the message the daemon has always given when it could not send by it.
    std::printf("Can't Config SO_BINDTODEVICE to dev %s \n", active_eth());
    return 0;
  }

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  destination.sin_port = htons(protocol::kReplyPort);
  if (platform::send_out_of(socket, datagram, length, &destination, interface_index) < 0) {
    std::printf("send error(%d)\n", errno);
    return 0;
  }
  return 1;
}

}  // namespace vesk::core
