// Reading a dotted-quad IPv4 text, for the daemon's network settings and for vesk-setup's
// arguments alike. A header of its own so that vesk-setup needs none of the daemon's objects.
#pragma once

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::common {

// The four bytes of a dotted-quad text, first number first; nothing for any other text. inet_pton
// takes exactly four decimal numbers 0-255 joined by points and refuses a leading zero ("010",
// which the address tools would read as octal). It reads up to a NUL, so a text holding one is
// refused here first.
inline std::optional<std::array<std::uint8_t, 4>> parse_dotted_quad(std::string_view text) {
  char copy[INET_ADDRSTRLEN] = {};
  if (text.size() >= sizeof copy || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  text.copy(copy, text.size());
  std::array<std::uint8_t, 4> bytes{};
  if (::inet_pton(AF_INET, copy, bytes.data()) != 1) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vesk::common
