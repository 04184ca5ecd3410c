// The dispatcher frame: the working values of one request and its route by command and subcode.
//
// A request whose command has routes but not for its subcode gets the command's format message;
// any other unrouted command is dropped without a word. The routes themselves live in handlers/.
#include "core/dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "handlers/routes.h"
#include "protocol/cell_list.h"

namespace vesk::core {

namespace {

constexpr std::array<RouteEntry, 5> kRoutes = {{
    {protocol::command::kDiscovery, protocol::subcode::kRequest, handlers::route_discovery},
    {protocol::command::kServer, protocol::subcode::kRequest, handlers::route_server_info},
    {protocol::command::kServer, protocol::subcode::kSetup, handlers::route_setup_command},
    {protocol::command::kMaintenance, protocol::subcode::kRequest, handlers::route_maintenance},
    {protocol::command::kFactoryMac, protocol::subcode::kRequest, handlers::route_factory_mac},
}};

// Copies a credential cell's value into a 51-byte text: at most 50 bytes, always terminated.
void copy_credential(protocol::CellList cells, const protocol::CellId& id, char (&text)[51]) {
  std::memset(text, 0, sizeof text);
  const protocol::PacketCell* cell = protocol::cell_find(cells, id);
  if (cell == nullptr || cell->value == nullptr) {
    return;
  }
  // A value from the wire has at most 50 bytes already; a longer one is cut at the 50th.
  const std::uint32_t length = std::min<std::uint32_t>(cell->length, sizeof text - 1);
  std::memcpy(text, cell->value, length);
}

}  // namespace

std::span<const RouteEntry> route_table() {
  return kRoutes;
}

const char* format_message(std::uint8_t command) {
  return command == protocol::command::kMaintenance ? "Data Format is faill ! -- type 5X "
                                                    : "Data Format is faill ! ";
}

void read_credentials(DispatchFrame& frame) {
  const protocol::CellList cells = frame.request != nullptr ? frame.request->cells : nullptr;
  copy_credential(cells, protocol::cells::credentials::kUserId, frame.user_id);
  copy_credential(cells, protocol::cells::credentials::kPassword, frame.password);
}

int dispatch_with_routes(std::span<const RouteEntry> routes, int socket, const sockaddr_in& sender,
                         protocol::Packet* request) {
  if (request == nullptr) {
    return 0;
  }
  DispatchFrame frame;
  frame.socket = socket;
  frame.request = request;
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
