// The dispatcher: the route of a request by command and subcode, entered with a fresh frame.
//
// A request whose command has routes but not for its subcode gets the command's format message;
// any other unrouted command is dropped without a word. The routes themselves live in handlers/.
#include "core/dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/broadcast.h"
#include "core/interface.h"
#include "handlers/routes.h"

namespace vesk::core {

namespace {

constexpr std::array<RouteEntry, 5> kRoutes = {{
    {protocol::command::kDiscovery, protocol::subcode::kRequest, handlers::route_discovery},
    {protocol::command::kServer, protocol::subcode::kRequest, handlers::route_server_info},
    {protocol::command::kServer, protocol::subcode::kSetup, handlers::route_setup_command},
    {protocol::command::kMaintenance, protocol::subcode::kRequest, handlers::route_maintenance},
    {protocol::command::kFactoryMac, protocol::subcode::kRequest, handlers::route_factory_mac},
}};

}  // namespace

std::span<const RouteEntry> route_table() {
  return kRoutes;
}

const char* format_message(std::uint8_t command) {
  return command == protocol::command::kMaintenance ? "Data Format is faill ! -- type 5X "
                                                    : "Data Format is faill ! ";
}

int dispatch_with_routes(std::span<const RouteEntry> routes, int socket, const sockaddr_in& sender,
                         protocol::Packet* request) {
  if (request == nullptr) {
    return 0;
  }
  DispatchFrame frame;
  frame.socket = socket;
  frame.request = request;
  frame.ifname = active_eth();
  frame.choose_interface = get_active_eth;
  frame.send = send_broadcast;
  // The sender's address stays in network byte order, as it stands in the socket address.
  std::memcpy(frame.requester_addr.data(), &sender.sin_addr.s_addr, 4);

  bool command_routed = false;
  for (const RouteEntry& entry : routes) {
    if (entry.command != request->command) {
      continue;
    }
    command_routed = true;
    if (entry.subcode == request->subcode) {
      return entry.route(frame);
    }
  }
  if (command_routed) {
    std::puts(format_message(request->command));
  }
  return 0;
}

int dispatch_request(int socket, const sockaddr_in& sender, protocol::Packet* request) {
  return dispatch_with_routes(kRoutes, socket, sender, request);
}

}  // namespace vesk::core
