// The factory MAC handler: credentials first, then the factory mode, then the MAC cell, which
// program_factory_mac writes and reads back. Every outcome is reported in the reply only.
#include "handlers/factory_mac.h"

#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "actions/factory_mac.h"
#include "actions/text.h"
#include "handlers/credentials.h"
#include "protocol/cell_list.h"

namespace vesk::handlers {

namespace {

constexpr std::uint8_t kNotConfirmed = 0;
constexpr std::uint8_t kNotFactoryMode = 2;

// The MAC text has 50 bytes: a value of up to 49 bytes and its terminating zero.
using MacText = std::array<char, 50>;

// The result for an accepted request in factory mode.
std::uint8_t program_from_cell(const protocol::Packet* request) {
  const protocol::PacketCell* cell = protocol::cell_find(
      request != nullptr ? request->cells : nullptr, protocol::cells::factory_mac_request::kNewMac);
  if (cell == nullptr) {
    std::printf("can not get mac data");
    return kNotConfirmed;
  }
  assert(cell->value != nullptr);  // every node the parser builds has a value
  // A value that does not fit the text with its terminating zero is refused rather than cut: a
  // cut text could pass for another address.
  MacText mac{};
  if (cell->length > mac.size() - 1) {
    std::puts("mac data too long");
    return kNotConfirmed;
  }
  std::memcpy(mac.data(), cell->value, cell->length);
  actions::PrintableText shown{};
  std::printf("mac1=%s\n", actions::printable_text(mac.data(), shown));
  // A malformed MAC text is refused there with nothing run.
  return actions::program_factory_mac(mac.data()) != 0 ? 1 : kNotConfirmed;
}

}  // namespace

const std::uint8_t* handle_factory_mac(const HandlerInput& input) {
  std::puts("into Factory MAC response");
  protocol::Packet reply;
  reply.command = protocol::command::kFactoryMac;
  reply.subcode = protocol::subcode::kReply;
  reply.address = input.requester;

  std::uint8_t result = kNotConfirmed;
  std::uint8_t accepted = 0;
  if (check_admin_user(input.user_id, input.password) != 0) {
    accepted = 1;
    result = actions::get_factory_mode() == 0 ? kNotFactoryMode : program_from_cell(input.request);
  }
  protocol::CellList cells = nullptr;
  namespace reply_cells = protocol::cells::factory_mac_reply;
  cells = protocol::cell_append(cells, reply_cells::kResult, 1, &result);
  cells = protocol::cell_append(cells, reply_cells::kCredentialStatus, 1, &accepted);

  protocol::cell_list_dump(cells);
  reply.cells = cells;
  const std::uint8_t* datagram = protocol::packet_build(&reply, input.key, input.datagram_length);
  protocol::cell_list_free(cells);
  return datagram;
}

}  // namespace vesk::handlers
