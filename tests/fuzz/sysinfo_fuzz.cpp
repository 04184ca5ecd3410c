// Fuzz target for the readers of the appliance's state: the tray disks (/proc/scsi/scsi and
// /proc/partitions), md0's size and level (/proc/partitions, /proc/mdstat, /hddboot), the RAID
// status line (/tmp/rss), the default gateway (/proc/net/route), the DNS servers
// (/etc/resolv.conf), the manifest, the serial number, the firmware version, the host name and the
// address mode (the output of the DHCP client count).
//
// The selector's low nibble picks the reader (see the switch below), the parts are its files in
// the order listed there, and flag 0 puts the marker file of the reader in place. Every reader
// runs with a full buffer and with small ones: no reader writes past its span, every text stays
// NUL-terminated, a small buffer holds the start of what the full one holds, and no file is left
// open. A required file that is missing ends the daemon (status 1), and only then.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "file_input.h"
#include "support/fake_platform.h"
#include "sysinfo/disk_files.h"
#include "sysinfo/identity.h"
#include "sysinfo/raid.h"
#include "sysinfo/resolver.h"
#include "sysinfo/route_table.h"
#include "sysinfo/tray_disk.h"

namespace vesk::fuzz {
namespace {

using test::fake;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool has_space(std::string_view text) {
  for (char c : text) {
    if (is_space(c)) {
      return true;
    }
  }
  return false;
}

// Runs a span reader with a 100-byte buffer (the handlers' size) and with smaller ones; returns
// the full buffer's text after checking that the smaller ones hold its beginning, cut to them.
template <typename Reader>
std::string read_with_capacities(Reader read, unsigned* result = nullptr) {
  GuardedBuffer full(100);
  const unsigned full_result = read(full.span());
  full.check_intact();
  const std::string text = full.text();
  for (std::size_t capacity : {8U, 2U, 1U, 0U}) {
    GuardedBuffer small(capacity);
    check(read(small.span()) == full_result);
    small.check_intact();
    const std::size_t kept = capacity == 0 ? 0 : std::min(text.size(), capacity - 1);
    check(small.text() == text.substr(0, kept));
  }
  if (result != nullptr) {
    *result = full_result;
  }
  return text;
}

bool field_terminated(const char* field, std::size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

void tray_disks(const FileInput& input) {
  write_part(input, 0, "/proc/scsi/scsi");
  write_part(input, 1, "/proc/partitions");
  write_marker(input.flag(0), "/app/bin/post_create");
  vesk::sysinfo::TrayDisk one_by_one[3] = {};
  for (int tray = 1; tray <= 3; ++tray) {
    const vesk::sysinfo::TrayDisk* disk = vesk::sysinfo::get_tray_disk(tray);
    check(disk != nullptr);
    one_by_one[tray - 1] = *disk;
    check(field_terminated(disk->size, sizeof disk->size));
    check(field_terminated(disk->model, sizeof disk->model));
    check(field_terminated(disk->revision, sizeof disk->revision));
    check(disk->state >= '0' && disk->state <= '3');
    if (disk->state == '0' || disk->state == '1') {
      check(std::strcmp(disk->size, "0") == 0);
    }
  }
  // A reply reads /proc/partitions once for its trays and md0's size: the same records and the
  // same size as readings of their own. (Without the file md0's size ends the daemon.)
  if (!input.has(1)) {
    return;
  }
  std::array<char, 100> alone{};
  vesk::sysinfo::get_md0_size(alone);
  vesk::sysinfo::DiskFiles files;
  vesk::sysinfo::TrayDisk at_once[3] = {};
  vesk::sysinfo::get_tray_disks(at_once, files);
  std::array<char, 100> shared{};
  vesk::sysinfo::get_md0_size(shared, files);
  for (int i = 0; i < 3; ++i) {
    check(std::strcmp(at_once[i].size, one_by_one[i].size) == 0);
    check(std::strcmp(at_once[i].model, one_by_one[i].model) == 0);
    check(std::strcmp(at_once[i].revision, one_by_one[i].revision) == 0);
    check(at_once[i].state == one_by_one[i].state);
  }
  check(std::strcmp(alone.data(), shared.data()) == 0);
}

void md0_size(const FileInput& input) {
  write_part(input, 0, "/proc/partitions");
  const std::string size = read_with_capacities(
      [](std::span<char> buffer) { return vesk::sysinfo::get_md0_size(buffer); });
  // md0's block count is one word, read whole or not at all.
  check(!size.empty() && size.size() <= 20 && !has_space(size));
}

void raid_level(const FileInput& input) {
  write_part(input, 0, "/proc/mdstat");
  write_marker(input.flag(0), "/hddboot");
  const std::string level = read_with_capacities(vesk::sysinfo::get_raid_level);
  check(level == "J" || level == "0" || level == "1" || level == "5" || level == "N");
  if (!input.flag(0)) {
    check(level == "N");
  }
}

void raid_status(const FileInput& input) {
  write_part(input, 0, "/tmp/rss");
  unsigned result = 0;
  const std::string status = read_with_capacities(vesk::sysinfo::get_raid_status, &result);
  check(result == (input.has(0) ? 0U : 1U));
  // One line at most: a line end can only be its last character.
  const std::size_t end = status.find('\n');
  check(end == std::string::npos || end + 1 == status.size());
  check(status.size() <= 99);
}

void default_gateway(const FileInput& input) {
  write_part(input, 0, "/proc/net/route");
  for (const char* ifname : {"eth0", "eth1", "", "a-name-longer-than-sixteen"}) {
    const vesk::sysinfo::Ipv4 gateway = vesk::sysinfo::get_default_gateway(ifname);
    if (std::strlen(ifname) == 0 || std::strlen(ifname) > 15) {
      check(gateway == vesk::sysinfo::Ipv4{});  // no route carries such a name
    }
  }
}

void dns_servers(const FileInput& input) {
  write_part(input, 0, "/etc/resolv.conf");
  const std::string servers = read_with_capacities(
      [](std::span<char> buffer) { return vesk::sysinfo::get_dns_servers(buffer, "eth0"); });
  check(servers.size() <= 79);
  // Whole words joined by CR LF, each one standing in the file.
  std::string_view rest = servers;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view word = rest.substr(0, end);
    check(!word.empty() && !has_space(word));
    check(input.part(0).find(word) != std::string_view::npos);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  const std::string other = read_with_capacities(
      [](std::span<char> buffer) { return vesk::sysinfo::get_dns_servers(buffer, "eth1"); });
  check(other.empty());
}

void manifest(const FileInput& input) {
  write_part(input, 0, "/app/manifest.txt");
  const std::string producer = read_with_capacities(vesk::sysinfo::get_producer);
  check(producer.size() <= 14 && !has_space(producer));
  unsigned result = 0;
  const std::string type = read_with_capacities(vesk::sysinfo::get_model_type, &result);
  check(result == (input.has(0) ? 0U : 1U));
  check(!has_space(type));
  if (!type.empty()) {
    check(input.part(0).find(type) != std::string_view::npos);
  }
}

void identity_files(const FileInput& input) {
  write_part(input, 0, "/img/serial_number");
  write_part(input, 1, "/etc/version");
  unsigned result = 0;
  const std::string serial = read_with_capacities(vesk::sysinfo::get_serial_number, &result);
  check(result == (input.has(0) ? 0U : 1U));
  check(input.part(0).substr(0, serial.size()) == serial);
  const std::string version = read_with_capacities(vesk::sysinfo::get_system_version, &result);
  check(result == (input.has(1) ? 0U : 1U));
  check(!has_space(version));
}

void host_name(const FileInput& input) {
  // The command writes its output into the scratch file, as the shell's redirection would.
  const std::string output(input.part(0));
  const bool runs = input.has(0);
  fake().on_command("hostname > /tmp/hostname", {"", [output, runs] {
                                                   if (runs) {
                                                     fake().write_file("/tmp/hostname", output);
                                                   }
                                                 }});
  unsigned result = 0;
  const std::string name = read_with_capacities(vesk::sysinfo::get_hostname, &result);
  check(result == (runs ? 0U : 1U));
  check(!has_space(name));
  // A caller's name is kept, and no command runs for it.
  const std::size_t commands = fake().commands().size();
  GuardedBuffer kept(20);
  std::strcpy(kept.span().data(), "kept-name");
  check(vesk::sysinfo::get_hostname(kept.span()) == 0 && kept.text() == "kept-name");
  check(fake().commands().size() == commands);
}

void net_mode(const FileInput& input) {
  fake().on_command("ps | grep [u]dhcpc | wc -l", {std::string(input.part(0)), nullptr});
  const std::string mode = read_with_capacities(vesk::sysinfo::get_net_mode);
  check(mode == (input.part(0).substr(0, 1) == "1" ? "1" : "0"));
}

}  // namespace

// C linkage: the one entry libFuzzer (or the replay program) calls, declared in this namespace
// so that the target's own helpers need no qualification.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FileInput input = split_input(data, size);
  begin_input();
  const FdWatch descriptors;
  // The readers that end the daemon when their file is missing, and the file they need.
  bool may_end = false;
  try {
    switch (input.choice() % 10) {
      case 0:
        may_end = !input.has(0);
        tray_disks(input);
        break;
      case 1:
        may_end = !input.has(0);
        md0_size(input);
        break;
      case 2:
        may_end = !input.has(0) && input.flag(0);
        raid_level(input);
        break;
      case 3:
        raid_status(input);
        break;
      case 4:
        default_gateway(input);
        break;
      case 5:
        dns_servers(input);
        break;
      case 6:
        manifest(input);
        break;
      case 7:
        identity_files(input);
        break;
      case 8:
        host_name(input);
        break;
      default:
        net_mode(input);
        break;
    }
    check(!may_end);
  } catch (const vesk::test::DaemonExit& exit) {
    check(may_end && exit.status == 1);
  }
  descriptors.check_no_leak();
  return 0;
}

}  // namespace vesk::fuzz
