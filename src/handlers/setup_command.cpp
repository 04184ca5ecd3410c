// The setup command: one of five sub-functions, named by the first byte of request cell (0,0),
// carried out by the actions and answered with (3,2) = 1 and (0,1) = result.
//
// Every request cell is copied into a field of fixed width. A binary cell (address, netmask,
// gateway: 4 bytes; mode, switches, RAID type, sub-function: 1; date: 8) is read by its first
// bytes, as the appliance has always read it, so a peer that sends a wider number is understood;
// a cell shorter than its field is refused: the request fails with nothing changed, since a padded
// address or date would apply something the requester never sent. A text cell that is not
// applied (host name, account texts) is cut to its field (19 and 29 characters), keeping it
// NUL-terminated. The DNS text feeds the resolver file: one that arrived cut (over 50 bytes on the
// wire) would name another server, so the request is refused instead. The texts handed to the
// network actions are checked there again: a malformed one changes nothing.
#include "handlers/setup_command.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "actions/data_raid.h"
#include "actions/network_config.h"
#include "actions/time_settings.h"
#include "handlers/cell_owner.h"
#include "protocol/cell_list.h"
#include "sysinfo/interface_info.h"
#include "sysinfo/ipv4.h"

namespace vesk::handlers {

namespace {

using protocol::CellId;
using protocol::CellList;
using protocol::PacketCell;
namespace command_cells = protocol::cells::setup_command;
namespace reply_cells = protocol::cells::setup_reply;

constexpr const char* kSeparator = "=========================================";

enum class CellRead { kMissing, kPresent, kWrongWidth };

// Copies the first out.size() bytes of a binary cell; a shorter cell is not copied.
CellRead read_binary(CellList cells, protocol::CellTag id, std::span<std::uint8_t> out) {
  const PacketCell* cell = protocol::cell_find(cells, id);
  if (cell == nullptr) {
    return CellRead::kMissing;
  }
  if (cell->length < out.size()) {
    std::printf("setup refused: cell (%d,%d) has %u bytes, not %zu\n", id.group, id.item,
                cell->length, out.size());
    return CellRead::kWrongWidth;
  }
  assert(cell->value != nullptr);  // every node the parser builds has a value
  std::copy_n(cell->value, out.size(), out.begin());
  return CellRead::kPresent;
}

// Copies a text cell into a zeroed field, cut to the field's size less its terminating zero.
bool read_text(CellList cells, protocol::CellTag id, std::span<char> out) {
  std::fill(out.begin(), out.end(), '\0');
  const PacketCell* cell = protocol::cell_find(cells, id);
  assert(!out.empty());  // every field here has room for its terminating zero
  if (cell == nullptr) {
    return false;
  }
  assert(cell->value != nullptr);
  const std::size_t length = std::min<std::size_t>(cell->length, out.size() - 1);
  std::memcpy(out.data(), cell->value, length);
  return true;
}

// A copy of the shared text of ip_to_text or int_to_text, made before the next call overwrites it.
using ShortText = std::array<char, 20>;
ShortText copy_text(const char* text) {
  ShortText copy{};
  std::snprintf(copy.data(), copy.size(), "%s", text);
  return copy;
}

// What sub-functions 1 and 5 take from the request.
struct NetworkRequest {
  sysinfo::InterfaceInfo record{};  // the settings record: host name, mode, address, netmask
  ShortText mode{};
  ShortText ip{};
  ShortText netmask{};
  ShortText gateway{};          // empty without cell (1,3): no route is set
  std::array<char, 100> dns{};  // the text of cell (1,6)
  bool has_dns = false;         // without cell (1,6) the resolver file stays as it is
};

// Reads the network cells; false when the request must fail. Sub-function 5 says which cell of
// the address pair it lacks, sub-function 1 only the address.
bool read_network_request(CellList cells, bool name_missing_netmask, NetworkRequest& out) {
  sysinfo::InterfaceInfo& record = out.record;
  read_text(cells, command_cells::kHostName, record.host_name);
  std::uint8_t mode = 0;
  if (read_binary(cells, command_cells::kAddressMode, std::span(&mode, 1)) ==
      CellRead::kWrongWidth) {
    return false;
  }
  record.address_mode = mode;
  if (mode == 0) {
    const CellRead ip = read_binary(cells, command_cells::kIpv4, record.ip);
    if (ip == CellRead::kMissing) {
      std::puts("Not get ip address !! ");
    }
    if (ip != CellRead::kPresent) {
      return false;
    }
    const CellRead netmask = read_binary(cells, command_cells::kNetmask, record.netmask);
    if (netmask == CellRead::kMissing && name_missing_netmask) {
      std::puts("Not get netmask address !! ");
    }
    if (netmask != CellRead::kPresent) {
      return false;
    }
  }
  const CellRead gateway = read_binary(cells, command_cells::kGateway, record.gateway);
  if (gateway == CellRead::kWrongWidth) {
    return false;
  }
  if (const PacketCell* dns = protocol::cell_find(cells, command_cells::kDnsServers);
      dns != nullptr && dns->declared > dns->length) {
    std::printf("setup refused: cell (1,6) has %u bytes, more than %u\n", dns->declared,
                dns->length);
    return false;
  }
  out.has_dns = read_text(cells, command_cells::kDnsServers, out.dns);

  out.ip = copy_text(sysinfo::ip_to_text(record.ip.data()));
  out.netmask = copy_text(sysinfo::ip_to_text(record.netmask.data()));
  if (gateway == CellRead::kPresent) {
    out.gateway = copy_text(sysinfo::ip_to_text(record.gateway.data()));
  }
  out.mode = copy_text(protocol::int_to_text(mode));
  return true;
}

// The result of a sub-function: refused (failure reply, nothing run) or the action's result.
struct SubResult {
  bool refused;
  unsigned result;
};
constexpr SubResult kRefused{true, 1};

void print_result(unsigned r) {
  std::puts(kSeparator);
  std::printf("ret = %d\n", static_cast<int>(r));
  std::puts(kSeparator);
}

SubResult network_settings(CellList cells, const char* ifname, bool at_once) {
  std::puts("command start ...");
  NetworkRequest request;
  if (!read_network_request(cells, at_once, request)) {
    return kRefused;
  }
  if (at_once) {
    std::printf("set ip = %s\n", request.ip.data());
    std::printf("set mask = %s\n", request.netmask.data());
  }
  const actions::NetworkSettings settings = {.mode = request.mode.data(),
                                             .ip = request.ip.data(),
                                             .gateway = request.gateway.data(),
                                             .dns = request.has_dns ? request.dns.data() : nullptr,
                                             .netmask = request.netmask.data(),
                                             .ifname = ifname,
                                             .broadcast = ""};
  const unsigned r =
      at_once ? actions::set_static_ip_now(settings) : actions::set_network_config(settings);
  print_result(r);
  return {false, r};
}

SubResult time_and_services(CellList cells, CellOwner& reply) {
  std::puts("got server conf request ");
  std::array<std::uint8_t, 8> time{};
  std::array<std::uint8_t, 4> switches{};  // FTP, iTune, Photo, BT
  if (read_binary(cells, command_cells::kDateTime, time) == CellRead::kWrongWidth) {
    return kRefused;
  }
  // The switches' tags without their names (see protocol::CellTag).
  static constexpr protocol::CellTag kSwitchTags[] = {
      command_cells::kSwitches[0], command_cells::kSwitches[1], command_cells::kSwitches[2],
      command_cells::kSwitches[3]};
  static_assert(std::size(kSwitchTags) == std::size(command_cells::kSwitches));
  for (std::size_t i = 0; i < switches.size(); ++i) {
    if (read_binary(cells, kSwitchTags[i], std::span(&switches[i], 1)) == CellRead::kWrongWidth) {
      return kRefused;
    }
  }
  std::printf("time=%02X%02X%02X%02X%02X%02X%02X%02X  ftp(%d) iTune(%d) Photo(%d) BT(%d) \n",
              time[0], time[1], time[2], time[3], time[4], time[5], time[6], time[7], switches[0],
              switches[1], switches[2], switches[3]);
  const int year = time[0] + 256 * time[1];
  // Room for the widest fields (a 5-digit year, 3-digit bytes); see the width test below.
  std::array<char, 32> time_text{};
  const int length = std::snprintf(time_text.data(), time_text.size(), "%04d%02d%02d%02d%02d%02d",
                                   year, time[2], time[3], time[4], time[5], time[6]);
  std::printf("utime=%s \n", time_text.data());

  std::array<std::array<char, 5>, 4> switch_texts{};  // up to 4 characters each
  for (std::size_t i = 0; i < switches.size(); ++i) {
    std::snprintf(switch_texts[i].data(), switch_texts[i].size(), "%s",
                  protocol::int_to_text(switches[i]));
  }
  unsigned r = 1;
  if (length == 14) {
    r = actions::set_time_and_services({.time = time_text.data(),
                                        .ftp = switch_texts[0].data(),
                                        .itune = switch_texts[1].data(),
                                        .photo = switch_texts[2].data(),
                                        .bt = switch_texts[3].data()});
  } else {
    // A year above 9999 or a field above 99 widens the text, and the clock would be set from
    // digits in the wrong places: such a date is refused with nothing changed.
    std::puts("set time refused: a date field is out of range");
  }
  const std::uint8_t set = r == 0 ? 1 : 0;
  reply.append(reply_cells::kTimeSet, 1, &set);
  return {false, r};
}

SubResult data_raid(CellList cells, CellOwner& reply) {
  std::array<char, 2> raid_type{};  // one character and its terminating zero
  std::uint8_t type = 0;
  if (read_binary(cells, command_cells::kRaidType, std::span(&type, 1)) == CellRead::kWrongWidth) {
    return kRefused;
  }
  raid_type[0] = static_cast<char>(type);
  const unsigned r = actions::create_data_raid(raid_type);
  std::printf("set raid config ret=%d \n", static_cast<int>(r));
  const std::uint8_t created = r != 0 ? 0 : 1;
  reply.append(reply_cells::kRaidCreated, 1, &created);
  return {false, r};
}

SubResult account_setting(CellList cells) {
  std::array<char, 30> first{};
  std::array<char, 30> second{};
  read_text(cells, command_cells::kFirstAccount, first);
  read_text(cells, command_cells::kSecondAccount, second);
  return {false, apply_account_setting(first.data(), second.data())};
}

SubResult run_sub_function(std::uint8_t sub_function, CellList cells, const char* ifname,
                           CellOwner& reply) {
  switch (sub_function) {
    case 1:
      return network_settings(cells, ifname, false);
    case 2:
      return time_and_services(cells, reply);
    case 3:
      return data_raid(cells, reply);
    case 4:
      return account_setting(cells);
    case 5:
      return network_settings(cells, ifname, true);
    default:
      return kRefused;
  }
}

}  // namespace

unsigned apply_account_setting(const char* /*first*/, const char* /*second*/) {
  return 0;
}

const std::uint8_t* handle_setup_command(const HandlerInput& input) {
  protocol::Packet reply;
  reply.command = protocol::command::kServer;
  reply.subcode = protocol::subcode::kSetupReply;
  reply.address = input.requester;

  const CellList cells = input.request != nullptr ? input.request->cells : nullptr;
  protocol::cell_list_dump(cells);

  CellOwner reply_list;
  std::uint8_t sub_function = 0;
  SubResult outcome = kRefused;
  if (read_binary(cells, command_cells::kSubFunction, std::span(&sub_function, 1)) ==
      CellRead::kPresent) {
    outcome = run_sub_function(sub_function, cells, input.ifname, reply_list);
  }
  // The failure reply (nothing run) and a failed action both answer (0,1) = 0.
  const std::uint8_t accepted = 1;  // no credential check is made
  const std::uint8_t success = !outcome.refused && outcome.result == 0 ? 1 : 0;
  reply_list.append(reply_cells::kCredentialStatus, 1, &accepted);
  reply_list.append(reply_cells::kResult, 1, &success);

  reply.cells = reply_list.list;
  return protocol::packet_build(&reply, input.key, input.datagram_length);
}

}  // namespace vesk::handlers
