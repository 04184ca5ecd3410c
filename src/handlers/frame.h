// The dispatcher frame: what a route is handed for one request. core fills it (the request, who
// sent it, the socket) and gives it the two services of core a route uses: choosing the active
// interface again and broadcasting a reply. Routes never reach into core themselves, so the
// handler tests hand them a recording send and decode the real reply datagrams.
#pragma once

#include <cstdint>

#include "protocol/packet.h"

namespace vesk::handlers {

// Broadcasts a reply datagram out of the active interface: 1 when sent, 0 otherwise.
using SendReply = int (*)(std::uint32_t length, int socket, const std::uint8_t* datagram);
// Chooses the active interface again from its link; returns its name ("eth0" or empty).
using ChooseInterface = char* (*)();

// The working values of one dispatch, zero-filled at its start.
struct DispatchFrame {
  int socket = -1;
  protocol::Packet* request = nullptr;
  protocol::Address requester_addr{};  // sender's IPv4 address (network order), then 2 zeros
  char user_id[51] = {};               // request cell (3,0): up to 50 bytes and a terminator
  char password[51] = {};              // request cell (3,1)
  std::uint32_t reply_length = 0;
  const char* ifname = "";  // the active interface's name, as core keeps it between requests
  ChooseInterface choose_interface = nullptr;
  SendReply send = nullptr;
};

using Route = int (*)(DispatchFrame& frame);

// What a handler builds its reply from, taken from the frame by its route. A null request reads
// as one without cells; the reply goes to `requester`, scrambled with `key` (the request's), and
// its length is stored through `datagram_length`.
struct HandlerInput {
  const protocol::Packet* request = nullptr;
  const char* ifname = nullptr;  // the active interface's name
  protocol::Address requester{};
  protocol::Key key{};
  const char* user_id = nullptr;  // the request's credentials, as read_credentials left them
  const char* password = nullptr;
  std::uint32_t* datagram_length = nullptr;
};

// Copies request cells (3,0) and (3,1) into the frame's user id and password.
void read_credentials(DispatchFrame& frame);

}  // namespace vesk::handlers
