// The dotted-quad formatter of IPv4 addresses.
#include "sysinfo/ipv4.h"

#include <array>
#include <cstdio>

namespace vesk::sysinfo {

namespace {

// The text of ip_to_text, overwritten by each call; callers copy what they keep.
std::array<char, 20> ip_text;

}  // namespace

const char* ip_to_text(const std::uint8_t* address) {
  ip_text.fill('\0');
  std::snprintf(ip_text.data(), ip_text.size(), "%d.%d.%d.%d", address[0], address[1], address[2],
                address[3]);
  return ip_text.data();
}

}  // namespace vesk::sysinfo
