// Start-up and the receive loop: one UDP socket on port 11000, one datagram at a time, each
// validated by the codec, dispatched and handled to its end before the next is read.
#include "core/server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "core/broadcast.h"
#include "core/discovery_budget.h"
#include "core/dispatch.h"
#include "core/interface.h"
#include "core/socket_options.h"
#include "handlers/discovery.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "protocol/packet.h"
#include "sysinfo/identity.h"
#include "sysinfo/interface_info.h"

namespace vesk::core {

namespace {

// The receive buffer, zero-filled before every receive; a longer datagram is cut to 1024 bytes.
std::array<std::uint8_t, protocol::kDatagramMax> receive_buffer;

// The discovery answers of the last second; owned by the receive loop.
DiscoveryBudget discovery_budget;

bool is_discovery_request(const protocol::Packet& request) {
  return request.command == protocol::command::kDiscovery &&
         request.subcode == protocol::subcode::kRequest;
}

// Sends the start-up announcement once; a missing or failed announcement does not stop the start.
void send_startup_announcement(int socket) {
  std::uint32_t length = 0;
  const std::uint8_t* datagram = handlers::build_startup_announcement(active_eth(), &length);
  if (datagram != nullptr) {
    send_broadcast(length, socket, datagram);
  }
}

// Reads the MAC address that a non-discovery request must carry: the active interface's, or with
// no active interface eth0's, the only interface a request can be meant for. The address is read
// only for a datagram that passes the codec's length test, the point at which the codec compares
// it, so the "can't get hardware address" report comes exactly when the comparison needs it.
bool read_request_target(std::span<const std::uint8_t> datagram, protocol::Address& mac) {
  protocol::Packet header;
  protocol::packet_parse_header(datagram, header);
  if (datagram.size() < std::uint64_t{header.length} + protocol::kHeaderSize) {
    return false;
  }
  const char* ifname = active_eth()[0] != '\0' ? active_eth() : "eth0";
  std::uint8_t raw[6] = {};
  if (!sysinfo::get_if_mac(ifname, raw)) {
    return false;
  }
  std::copy(std::begin(raw), std::end(raw), mac.begin());
  return true;
}

}  // namespace

int daemon_main() {
  std::printf("vesk version is %s \n", sysinfo::kDaemonVersion);
  server_start();
  return 0;
}

int server_start() {
  const int socket = platform::udp_socket();
  if (socket < 0) {
    std::puts("socket error");
    return -1;
  }
  platform::set_socket_option(socket, SO_REUSEADDR, &sock_opt_on, sizeof sock_opt_on);
  allow_broadcast(socket);
  std::printf("active eth=%s \n", get_active_eth());
  if (platform::bind_any(socket, protocol::kRequestPort) < 0) {
    std::puts("bind error");
    platform::close_socket(socket);
    return -1;
  }
  send_startup_announcement(socket);
  server_loop(socket);
}

// The receive waits for the next datagram itself: a select before it, with no time-out and this
// one socket, would only add a system call to every datagram.
void server_loop(int socket) {
  for (;;) {
    receive_datagram(socket);
  }
}

int receive_datagram(int socket) {
  receive_buffer.fill(0);
  sockaddr_in sender{};
  socklen_t sender_length = sizeof sender;
  const ssize_t received = platform::receive_from(socket, receive_buffer.data(),
                                                  receive_buffer.size(), &sender, &sender_length);
  if (received < 0) {
    std::puts("Error: recvfrom");
    return 0;
  }
  if (active_eth()[0] == '\0') {
    get_active_eth();
  }

  const std::span<const std::uint8_t> datagram(receive_buffer.data(),
                                               static_cast<std::size_t>(received));
  protocol::Address mac{};
  const bool have_mac = read_request_target(datagram, mac);
  protocol::Packet* request = protocol::packet_receive(datagram, have_mac ? &mac : nullptr);
  if (request == nullptr) {
    return 0;
  }
  if (is_discovery_request(*request) &&
      !discovery_budget_admit(discovery_budget, platform::monotonic_ms())) {
    protocol::cell_list_free(request->cells);
    request->cells = nullptr;
    return 0;
  }
  const int result = dispatch_request(socket, sender, request);
  if (request->length != 0 && request->cells != nullptr) {
    protocol::cell_list_free(request->cells);
  }
  request->cells = nullptr;
  return result;
}

}  // namespace vesk::core
