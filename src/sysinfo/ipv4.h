// IPv4 addresses as the appliance keeps them: 4 bytes in network byte order, and their
// dotted-quad text.
#pragma once

#include <array>
#include <cstdint>

namespace vesk::sysinfo {

// An IPv4 address, netmask or gateway: 4 bytes in network byte order, first octet first.
using Ipv4 = std::array<std::uint8_t, 4>;

// "%d.%d.%d.%d" of the 4 bytes in one static 20-byte buffer that the next call overwrites.
const char* ip_to_text(const std::uint8_t* address);

}  // namespace vesk::sysinfo
