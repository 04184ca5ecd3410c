// Parsing of what a person types on the command line: MAC addresses, IPv4 addresses, targets,
// dates and RAID types. Pure functions; every one refuses malformed input instead of guessing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/packet.h"

namespace vesk::setup {

using Ipv4 = std::array<std::uint8_t, 4>;  // network byte order, as on the wire
using protocol::Address;

// "02:00:00:10:20:30" (or with '-'), either letter case.
std::optional<Address> parse_mac(std::string_view text);
// A dotted quad of four decimal numbers 0..255.
std::optional<Ipv4> parse_ipv4(std::string_view text);

// Upper-case "%02X:%02X:%02X:%02X:%02X:%02X", the form the appliance prints and stores.
std::string mac_text(const Address& mac);
std::string ipv4_text(const Ipv4& ip);

// What a command is aimed at: a MAC address, or an IPv4 address or host name that a discovery
// resolves to a MAC address.
struct Target {
  enum class Kind { kMac, kIpv4, kHostName };
  Kind kind = Kind::kMac;
  Address mac{};
  Ipv4 ip{};
  std::string host_name;
};
std::optional<Target> parse_target(std::string_view text);

// A calendar date and time as the setup command carries it.
struct DateTime {
  unsigned year = 0;  // 1970..9999: the appliance takes exactly four year digits
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" or "YYYYMMDDHHMMSS"; checked against the calendar.
std::optional<DateTime> parse_date_time(std::string_view text);

// "linear" (or "J"), "0" or "1": the RAID type character the appliance expects.
std::optional<char> parse_raid_type(std::string_view text);

// The DNS servers joined as the appliance keeps them: carriage return and line feed between.
std::string join_dns(const std::vector<std::string>& servers);

}  // namespace vesk::setup
