// The server information reply: the readers of the disks, the RAID volume and the service
// settings, gathered into one cell list in a fixed order and built by packet_build.
//
// A reader that reports its source missing adds no cell; the others still follow in order. Only
// the RAID status (no /tmp/rss) can be missing with the readers as they are.
#include "handlers/server_info.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "handlers/cell_owner.h"
#include "protocol/bytes.h"
#include "protocol/cell_list.h"
#include "sysinfo/disk_files.h"
#include "sysinfo/identity.h"
#include "sysinfo/raid.h"
#include "sysinfo/tray_disk.h"

namespace vesk::handlers {

namespace {

// A tray disk's block count in its 4-byte cell. A count that does not fit 32 bits (a disk of
// 4 TiB or more) is reported as the largest 32-bit number rather than cut to its low bits.
std::uint32_t tray_blocks(const char* size_text) {
  const std::uint64_t blocks = sysinfo::blocks_from_text(size_text);
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(blocks > kMax32 ? kMax32 : blocks);
}

// md0's block count in its 8-byte cell: the full 64-bit number, little-endian. Below 2^32 the
// last 4 bytes are zero.
std::array<std::uint8_t, 8> md0_blocks(const char* size_text) {
  const std::uint64_t blocks = sysinfo::blocks_from_text(size_text);
  std::array<std::uint8_t, 8> bytes{};
  protocol::store_u32le(bytes.data(), static_cast<std::uint32_t>(blocks));
  protocol::store_u32le(bytes.data() + 4, static_cast<std::uint32_t>(blocks >> 32));
  return bytes;
}

// The length of a reader's text, never read past its buffer.
std::uint32_t text_length(std::span<const char> buffer) {
  return static_cast<std::uint32_t>(strnlen(buffer.data(), buffer.size()));
}

namespace reply = protocol::cells::server_info_reply;

void append_byte(CellOwner& cells, protocol::CellTag id, std::uint8_t value) {
  cells.append(id, 1, &value);
}

void append_text(CellOwner& cells, protocol::CellTag id, std::span<const char> buffer) {
  cells.append(id, text_length(buffer), buffer.data());
}

// Five cells per tray.
void append_tray(CellOwner& cells, int tray, const sysinfo::TrayDisk* disk) {
  std::uint8_t size[4];
  protocol::store_u32le(size, tray_blocks(disk->size));
  append_byte(cells, reply::kTray, static_cast<std::uint8_t>(tray));
  cells.append(reply::kDiskSize, sizeof size, size);
  append_text(cells, reply::kDiskModel, disk->model);
  append_text(cells, reply::kDiskRevision, disk->revision);
  append_byte(cells, reply::kTrayState, static_cast<std::uint8_t>(disk->state));
}

// One service switch: its reader's first character, when the reader has it.
void append_switch(CellOwner& cells, std::array<char, 100>& value,
                   unsigned (*read)(std::span<char>), protocol::CellTag tag) {
  value.fill('\0');
  if (read(value) == 0) {
    append_byte(cells, tag, static_cast<std::uint8_t>(value[0]));
  }
}

}  // namespace

const std::uint8_t* build_server_info_reply(const HandlerInput& input) {
  protocol::Packet reply;
  reply.command = protocol::command::kServer;
  reply.subcode = protocol::subcode::kReply;
  reply.address = input.requester;

  // The readers' value buffer, cleared before each of them. Every reader keeps its text
  // NUL-terminated within the span it is given, so the whole 100 bytes are handed over: a RAID
  // status line of 99 characters arrives whole, its line end included.
  std::array<char, 100> value{};
  const std::span<char> reader_span(value);
  auto clear = [&value] { value.fill('\0'); };

  // /proc/partitions and the post-create program, read once for the trays, md0's size and the
  // post-create switch of this reply.
  sysinfo::DiskFiles disk_files;

  CellOwner cells;
  append_byte(cells, reply::kCredentialStatus, 1);  // accepted: no check is made
  append_byte(cells, reply::kResult, 1);            // success
  sysinfo::TrayDisk trays[3] = {};
  sysinfo::get_tray_disks(trays, disk_files);
  for (int tray = 1; tray <= 3; ++tray) {
    append_tray(cells, tray, &trays[tray - 1]);
  }

  clear();
  if (sysinfo::get_raid_level(reader_span) == 0) {
    std::printf("RAID Type=%s \n", value.data());
    append_byte(cells, reply::kRaidLevel, static_cast<std::uint8_t>(value[0]));
  }
  clear();
  if (sysinfo::get_md0_size(reader_span, disk_files) == 0) {
    const auto size = md0_blocks(value.data());
    cells.append(reply::kRaidSize, size.size(), size.data());
  }
  clear();
  if (sysinfo::get_raid_status(reader_span) == 0) {
    append_text(cells, reply::kRaidStatus, value);
  }

  // Called one by one rather than from a table: a table of function pointers costs the
  // position-independent daemon a relocation for each.
  append_switch(cells, value, sysinfo::get_ftp_enable, reply::kFtp);
  append_switch(cells, value, sysinfo::get_itune_enable, reply::kItune);
  append_switch(cells, value, sysinfo::get_photo_enable, reply::kPhoto);
  append_switch(cells, value, sysinfo::get_bt_enable, reply::kBt);

  clear();
  if (sysinfo::get_httpd_port(reader_span) == 0) {
    append_text(cells, reply::kWebPort, value);
  }
  clear();
  if (sysinfo::get_httpd_ssl_port(reader_span) == 0) {
    append_text(cells, reply::kWebSslPort, value);
  }
  clear();
  if (sysinfo::get_httpd_enable(reader_span) == 0) {
    append_byte(cells, reply::kWebServer, value[0] == '1' ? 1 : 0);
  }
  clear();
  if (sysinfo::get_post_create_flag(reader_span, disk_files) == 0) {
    append_text(cells, reply::kPostCreate, value);
  }

  // The share folder's buffer, owned by this builder and cleared on each call: room for 9999
  // characters and the terminating zero. Static to keep 10 kB off the stack.
  static std::array<char, protocol::kCellValueMax> share_folder;
  share_folder.fill('\0');
  if (sysinfo::get_share_folder(share_folder) == 0) {
    append_text(cells, reply::kShareFolder, share_folder);
  }
  clear();
  if (sysinfo::get_daemon_version(reader_span) == 0) {
    append_text(cells, reply::kDaemonVersion, value);
  }

  reply.cells = cells.list;
  // A reply whose cells exceed 1002 bytes (a share folder of hundreds of characters) is not
  // built: packet_build prints why and returns null, and nothing is sent.
  return protocol::packet_build(&reply, input.key, input.datagram_length);
}

}  // namespace vesk::handlers
