// The routes of the dispatcher frame. Each reads what it needs from the frame, calls its handler
// and broadcasts the datagram the handler returns; a null datagram is never sent.
//
// The maintenance route is the one with decisions of its own: it runs a sub-function's two
// function codes in turn, broadcasting each reply before the next call, and only for accepted
// credentials follows an install with a reboot, and only a self-update whose new daemon served is
// followed by the end of the process.
#include "handlers/routes.h"

#include <cassert>
#include <cstdio>

#include "actions/system.h"
#include "handlers/credentials.h"
#include "handlers/discovery.h"
#include "handlers/factory_mac.h"
#include "handlers/maintenance.h"
#include "handlers/server_info.h"
#include "handlers/setup_command.h"
#include "protocol/cell_list.h"

namespace vesk::handlers {

namespace {

// The request's key, which scrambles the reply. Core dispatches only a received request, and
// fills the frame's send function.
protocol::Key request_key(const DispatchFrame& frame) {
  assert(frame.request != nullptr);
  return frame.request->key;
}

// What the frame hands a handler; the reply's length goes back into the frame.
HandlerInput handler_input(DispatchFrame& frame) {
  return {.request = frame.request,
          .ifname = frame.ifname,
          .requester = frame.requester_addr,
          .key = request_key(frame),
          .user_id = frame.user_id,
          .password = frame.password,
          .datagram_length = &frame.reply_length};
}

void send_reply(DispatchFrame& frame, const std::uint8_t* datagram) {
  assert(frame.send != nullptr);
  if (datagram != nullptr) {
    frame.send(frame.reply_length, frame.socket, datagram);
  }
}

// The maintenance sub-function: the first value byte of cell (11,0), a number (not a digit
// character); 0 without the cell.
unsigned upgrade_func_of(const DispatchFrame& frame) {
  assert(frame.request != nullptr);
  const protocol::PacketCell* cell =
      protocol::cell_find(frame.request->cells, protocol::cells::maintenance_request::kFunction);
  return cell != nullptr ? cell->value[0] : 0;
}

// One function code: the handler's reply is broadcast before anything else happens. Returns the
// value of the code's cell: 1 the action succeeded, 2 it failed, 0 none ran.
std::uint8_t run_maintenance_code(DispatchFrame& frame, unsigned code) {
  std::uint8_t outcome = 0;
  send_reply(frame, handle_maintenance(handler_input(frame), code, &outcome));
  return outcome;
}

}  // namespace

int route_discovery(DispatchFrame& frame) {
  const char* chosen = frame.choose_interface != nullptr ? frame.choose_interface() : frame.ifname;
  std::printf("active eth=%s \n", chosen);
  send_reply(frame, build_discovery_reply({.ifname = frame.ifname,
                                           .command = protocol::command::kDiscovery,
                                           .subcode = protocol::subcode::kReply,
                                           .requester = frame.requester_addr,
                                           .key = request_key(frame)},
                                          &frame.reply_length));
  return 1;
}

int route_server_info(DispatchFrame& frame) {
  read_credentials(frame);
  send_reply(frame, build_server_info_reply(handler_input(frame)));
  return 1;
}

int route_setup_command(DispatchFrame& frame) {
  read_credentials(frame);
  send_reply(frame, handle_setup_command(handler_input(frame)));
  return 1;
}

int route_maintenance(DispatchFrame& frame) {
  read_credentials(frame);
  const unsigned upgrade_func = upgrade_func_of(frame);
  // The reboot and the end of the process follow only an administrator's request: with refused
  // credentials both refusal replies go out and nothing else happens.
  switch (upgrade_func) {
    case 0:
      std::puts("upgrade function 0 = init");
      return 1;
    case 1:
      std::puts("upgrade function 1 = format");
      run_maintenance_code(frame, kFormatAnnounce);
      run_maintenance_code(frame, kFormatRun);
      return 1;
    case 2:
      std::puts("upgrade function 2 = install");
      run_maintenance_code(frame, kInstallAnnounce);
      run_maintenance_code(frame, kInstallRun);
      if (admin_credentials_match(frame.user_id, frame.password)) {
        actions::reboot_system();
      }
      return 1;
    case 3:
      std::puts("upgrade function 3 = chk init");
      actions::remove_marker();
      return 1;
    case 4:
      run_maintenance_code(frame, kSelfUpdateAnnounce);
      // The process ends only after a new daemon has served: when /tmp/vesk is missing or the
      // new daemon ended at once, this one answered failure and keeps serving.
      if (run_maintenance_code(frame, kSelfUpdateRun) == 1) {
        actions::end_daemon();
      }
      return 1;
    default:
      std::puts("Data Format is faill ! -- upgrade_func ");
      return 0;
  }
}

int route_factory_mac(DispatchFrame& frame) {
  std::puts("go to set MAC");
  read_credentials(frame);
  send_reply(frame, handle_factory_mac(handler_input(frame)));
  return 1;
}

}  // namespace vesk::handlers
