// The address mode (is a DHCP client running?) and the DNS servers of /etc/resolv.conf.
#include "sysinfo/resolver.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "platform/owned.h"
#include "platform/seam.h"
#include "sysinfo/file_reader.h"

namespace vesk::sysinfo {

namespace {

using common::Line;

constexpr std::size_t kModeLineCapacity = 99;
constexpr std::size_t kResolverLineCapacity = 79;
constexpr std::size_t kDnsTextCapacity = 79;

}  // namespace

unsigned get_net_mode(std::span<char> buffer) {
  // The bracket keeps grep itself out of the count of udhcpc processes.
  const platform::Pipe pipe = platform::open_owned_command("ps | grep [u]dhcpc | wc -l");
  std::array<char, kModeLineCapacity + 1> line{};
  if (pipe != nullptr) {
    common::read_line(pipe.get(), line);
    std::printf("get_net_mode popen=%s\n", line.data());
  }
  // Only the first character counts: one client running is "1", anything else "0".
  common::put_text(buffer, line[0] == '1' ? "1" : "0");
  return 0;
}

unsigned get_dns_servers(std::span<char> buffer, const char* ifname) {
  common::put_text(buffer, "");
  if (std::strcmp(ifname, "eth0") != 0) {
    return 0;
  }
  FileReader file("/etc/resolv.conf");
  if (!file.is_open()) {
    return 0;
  }
  // The joined text: servers separated by CR LF, at most 79 characters.
  std::array<char, kDnsTextCapacity + 1> joined{};
  std::size_t joined_length = 0;
  std::array<char, kResolverLineCapacity + 1> line{};
  for (Line read = file.read_line(line); read != Line::kEnd; read = file.read_line(line)) {
    // A line longer than 79 characters is skipped whole: a piece of it could pass for a line of
    // its own, and a cut address would name another server. This also covers every nameserver
    // word over 79 characters.
    std::string_view text(line.data());
    if (read == Line::kCut || text.substr(0, 10) != "nameserver") {
      continue;
    }
    text.remove_prefix(10);
    std::string_view word = common::next_word(text);
    if (word.empty()) {
      continue;
    }
    // A server that no longer fits whole into the 79 characters is left out; later shorter ones
    // still join.
    const std::size_t added = (joined_length == 0 ? 0 : 2) + word.size();
    if (joined_length + added > kDnsTextCapacity) {
      continue;
    }
    if (joined_length != 0) {
      joined[joined_length++] = '\r';
      joined[joined_length++] = '\n';
    }
    std::memcpy(joined.data() + joined_length, word.data(), word.size());
    joined_length += word.size();
  }
  common::put_text(buffer, std::string_view(joined.data(), joined_length));
  return 0;
}

}  // namespace vesk::sysinfo
