// The maintenance handler: one reply per function code. An announcing code only confirms the
// request; a run code performs its action (blocking until it is done) and reports the outcome.
// With refused credentials no action runs and the reply holds the single cell (0,1) = 0.
#include "handlers/maintenance.h"

#include <array>
#include <cassert>
#include <cstdio>

#include "actions/disk_format.h"
#include "actions/scripts.h"
#include "handlers/cell_owner.h"
#include "handlers/credentials.h"
#include "protocol/cell_list.h"

namespace vesk::handlers {

namespace {

// The cell of a function code and, for a run code, its action.
namespace reply_cells = protocol::cells::maintenance_reply;

struct CodeEntry {
  unsigned code;
  protocol::CellTag cell;  // the result cell
  unsigned (*action)();    // null for an announcing code
};

constexpr std::array<CodeEntry, 6> kCodes = {{
    {kFormatAnnounce, reply_cells::kFormat, nullptr},
    {kFormatRun, reply_cells::kFormat, actions::format_disks},
    {kInstallAnnounce, reply_cells::kInstall, nullptr},
    {kInstallRun, reply_cells::kInstall, actions::install_firmware},
    {kSelfUpdateAnnounce, reply_cells::kSelfUpdate, nullptr},
    {kSelfUpdateRun, reply_cells::kSelfUpdate, actions::self_update},
}};

// The entry of a code; the route passes no other code than these six.
const CodeEntry& code_entry(unsigned code) {
  const CodeEntry* found = nullptr;
  for (const CodeEntry& entry : kCodes) {
    if (entry.code == code) {
      found = &entry;
    }
  }
  assert(found != nullptr);
  return *found;
}

}  // namespace

const std::uint8_t* handle_maintenance(const HandlerInput& input, unsigned function_code,
                                       std::uint8_t* outcome) {
  std::printf("######dev=%s\n", input.ifname != nullptr ? input.ifname : "");
  protocol::Packet reply;
  reply.command = protocol::command::kMaintenance;
  reply.subcode = protocol::subcode::kReply;
  reply.address = input.requester;
  // The value work buffer; its first byte is set before each append.
  std::array<std::uint8_t, 100> value{};

  CellOwner cells;
  if (outcome != nullptr) {
    *outcome = 0;
  }
  if (check_admin_user(input.user_id, input.password) == 0) {
    value[0] = 0;
    cells.append(reply_cells::kCredentialStatus, 1, value.data());
  } else {
    value[0] = 1;
    cells.append(reply_cells::kCredentialStatus, 1, value.data());
    const CodeEntry& entry = code_entry(function_code);
    value[0] = 0;
    if (entry.action != nullptr) {
      value[0] = entry.action() == 0 ? 1 : 2;
      if (outcome != nullptr) {
        *outcome = value[0];
      }
    }
    cells.append(entry.cell, 1, value.data());
  }

  protocol::cell_list_dump(cells.list);
  reply.cells = cells.list;
  const std::uint8_t* datagram = protocol::packet_build(&reply, input.key, input.datagram_length);
  protocol::cell_list_free(cells.list);
  cells.list = nullptr;
  protocol::trace_dump(input.datagram_length != nullptr ? *input.datagram_length : 0, datagram);
  return datagram;
}

}  // namespace vesk::handlers
