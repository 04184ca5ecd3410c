// Fuzz target for the handlers that combine the readers and the actions: the server information
// reply over fuzzed disk and RAID files, and the setup command over a fuzzed request cell list
// and fuzzed files.
//
// Selector 0, server information. Parts: /proc/scsi/scsi, /proc/partitions, /proc/mdstat,
// /tmp/rss. Flags: 0 /hddboot, 1 /app/bin/post_create.
// Selector 1, setup command. Parts: the request payload (cells: group, item, 4-byte length, value,
// split by the daemon's own parser after the right checksum is computed, so the handler sees any
// cells at all), /proc/partitions, /proc/scsi/scsi, /proc/mdstat, /tmp/mds, /tmp/post_create,
// /etc/resolv.conf. Flags: 0 /app/bin/post_create, 1 /app/cfg/cfg_nic0.
//
// Every reply decodes (header, checksum, cells) and has its fixed cells; no request text reaches
// a command or the resolver unless it is a plain address, date or level.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "file_input.h"
#include "handlers/server_info.h"
#include "handlers/setup_command.h"
#include "protocol/cell_list.h"
#include "protocol/codec.h"
#include "protocol/packet.h"
#include "support/fake_platform.h"

namespace vesk::fuzz {
namespace {

using vesk::protocol::CellList;
using vesk::protocol::Cells;
namespace server_info_reply = vesk::protocol::cells::server_info_reply;
namespace setup_reply = vesk::protocol::cells::setup_reply;
using test::fake;

constexpr vesk::protocol::Address kRequester = {192, 0, 2, 200, 0, 0};
constexpr vesk::protocol::Key kKey = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

// The cells of a reply, decoded as the setup utility decodes them; the reply must be a whole
// datagram of at most 1024 bytes whose cells fill its payload.
Cells decode(const std::uint8_t* datagram, std::uint32_t length) {
  check(datagram != nullptr && length <= vesk::protocol::kDatagramMax);
  const auto decoded = vesk::protocol::decode(std::span(datagram, length), kKey);
  check(decoded && decoded->intact() && decoded->trailing == 0 &&
        vesk::protocol::cells_fill_payload(*decoded));
  return decoded->cells;
}

std::uint8_t byte_cell(const Cells& cells, const vesk::protocol::CellId& id) {
  const vesk::protocol::Cell* cell = vesk::protocol::find_cell(cells, id);
  check(cell != nullptr && cell->value.size() == 1);
  return cell->value[0];
}

void server_info(const FileInput& input) {
  write_part(input, 0, "/proc/scsi/scsi");
  write_part(input, 1, "/proc/partitions");
  write_part(input, 2, "/proc/mdstat");
  write_part(input, 3, "/tmp/rss");
  write_marker(input.flag(0), "/hddboot");
  write_marker(input.flag(1), "/app/bin/post_create");
  std::uint32_t length = 0;
  const std::uint8_t* datagram =
      vesk::handlers::build_server_info_reply({.requester = kRequester,
                                               .key = kKey,
                                               .user_id = "user",
                                               .password = "password",
                                               .datagram_length = &length});
  const Cells cells = decode(datagram, length);
  // 30 cells, 29 without the RAID status file.
  check(cells.size() == (input.has(3) ? 30U : 29U));
  check(byte_cell(cells, server_info_reply::kCredentialStatus) == 1 &&
        byte_cell(cells, server_info_reply::kResult) == 1);
  for (const vesk::protocol::Cell& cell : cells) {
    if (cell.is(server_info_reply::kDiskModel) || cell.is(server_info_reply::kDiskRevision)) {
      // A model or revision text never carries its NUL or more than its field.
      // An empty value has no storage: memchr must not see its null pointer.
      check(cell.value.empty() ||
            std::memchr(cell.value.data(), '\0', cell.value.size()) == nullptr);
      check(cell.value.size() < (cell.is(server_info_reply::kDiskModel) ? 30U : 20U));
    }
  }
}

// Characters a command built from request texts may hold: addresses, a date, device names.
bool is_plain(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == ' ' || c == '.' || c == '/' || c == '+' || c == '-' || c == '_' ||
                    c == '\n';
    if (!ok) {
      return false;
    }
  }
  return true;
}

// True for "nameserver <dotted quad>" lines (and "search" lines, which the daemon never writes).
bool is_resolver_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return false;  // every line the daemon writes ends
    }
    const std::string_view line = text.substr(0, end);
    if (line.rfind("nameserver ", 0) != 0 || !is_plain(line)) {
      return false;
    }
    text.remove_prefix(end + 1);
  }
  return true;
}

void setup_command(const FileInput& input) {
  write_part(input, 1, "/proc/partitions");
  write_part(input, 2, "/proc/scsi/scsi");
  write_part(input, 3, "/proc/mdstat");
  write_part(input, 4, "/tmp/mds");
  write_part(input, 5, "/tmp/post_create");
  write_part(input, 6, "/etc/resolv.conf");
  write_marker(input.flag(0), "/app/bin/post_create");
  write_marker(input.flag(1), "/app/cfg/cfg_nic0");
  const std::string old_resolver = fake().read_file("/etc/resolv.conf");

  // The request as the receive path leaves it: a zero key scrambles nothing, and the checksum is
  // the payload's own, so the parser splits whatever cells the bytes hold. The parser needs a
  // payload of at least one byte.
  std::vector<std::uint8_t> payload(input.part(0).begin(), input.part(0).end());
  if (payload.empty()) {
    payload.push_back(0);
  }
  if (payload.size() > vesk::protocol::kReplyPayloadMax) {
    payload.resize(vesk::protocol::kReplyPayloadMax);  // no datagram carries more
  }
  const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
  const vesk::protocol::Checksum checksum = {sum[0], sum[1]};
  vesk::protocol::Packet request;
  request.command = vesk::protocol::command::kServer;
  request.subcode = vesk::protocol::subcode::kSetup;
  request.cells = vesk::protocol::cell_list_parse(payload, vesk::protocol::Key{}, checksum);
  check(request.cells != nullptr);

  std::uint32_t length = 0;
  const std::uint8_t* datagram = nullptr;
  try {
    datagram = vesk::handlers::handle_setup_command({.request = &request,
                                                     .ifname = "eth0",
                                                     .requester = kRequester,
                                                     .key = kKey,
                                                     .user_id = "user",
                                                     .password = "password",
                                                     .datagram_length = &length});
  } catch (...) {
    vesk::protocol::cell_list_free(request.cells);
    throw;
  }
  vesk::protocol::cell_list_free(request.cells);

  const Cells cells = decode(datagram, length);
  check(byte_cell(cells, setup_reply::kCredentialStatus) == 1 &&
        byte_cell(cells, setup_reply::kResult) <= 1);

  for (const auto& command : fake().command_texts()) {
    const bool from_request =
        command.find("ifconfig") != std::string::npos || command.rfind("/sbin/route", 0) == 0 ||
        command.rfind("/app/bin/ipchg.sh", 0) == 0 || command.rfind("date", 0) == 0;
    check(!from_request || is_plain(command));
  }
  const std::string resolver = fake().read_file("/etc/resolv.conf");
  check(resolver == old_resolver || is_resolver_text(resolver));
  // The saved interface script: untouched, or the fixed first line and plain commands.
  const std::string saved = fake().read_file("/app/cfg/cfg_nic0");
  constexpr std::string_view kShell = "#!/bin/sh\n";
  check(saved.empty() || (saved.rfind(kShell, 0) == 0 && is_plain(saved.substr(kShell.size()))));
}

}  // namespace

// C linkage: the one entry libFuzzer (or the replay program) calls, declared in this namespace
// so that the target's own helpers need no qualification.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileInput input = split_input(data, size);
  begin_input();
  const FdWatch descriptors;
  const bool info = input.choice() % 2 == 0;
  try {
    if (info) {
      server_info(input);
    } else {
      setup_command(input);
    }
  } catch (const vesk::test::DaemonExit& exit) {
    // Only when a required /proc file is missing: the tray readers need /proc/scsi/scsi, the size
    // reader /proc/partitions, the level reader /proc/mdstat (with /hddboot in place), the RAID
    // creation all three.
    check(exit.status == 1);
    check(info ? !input.has(0) || !input.has(1) || (input.flag(0) && !input.has(2))
               : !input.has(1) || !input.has(2) || !input.has(3));
  }
  descriptors.check_no_leak();
  return 0;
}

}  // namespace vesk::fuzz
