// Client-side checks of addresses, netmasks and MAC addresses, and the completed network plan.
#include "setup/checks.h"

#include <algorithm>
#include <cstdint>

#include "setup/target.h"

namespace vesk::setup {

namespace {

std::uint32_t as_number(const Ipv4& ip) {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) |
         std::uint32_t{ip[3]};
}

// The inverse of as_number: the highest byte becomes the first octet, and the casts keep only the
// low eight bits of each shift.
Ipv4 from_number(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

std::string subnet_text(const Ipv4& address, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return ipv4_text(from_number(as_number(address) & mask)) + "/" + std::to_string(prefix);
}

}  // namespace

std::optional<int> netmask_prefix(const Ipv4& netmask) {
  const std::uint32_t mask = as_number(netmask);
  // Contiguous: the ones, then only zeros; the inverted mask plus one is then a power of two.
  const std::uint32_t host = ~mask;
  if ((host & (host + 1)) != 0) {
    return std::nullopt;
  }
  int prefix = 0;
  // Counts the leading ones; the bit != 0 test ends the loop after 32 steps for 255.255.255.255.
  for (std::uint32_t bit = 0x80000000u; bit != 0 && (mask & bit) != 0; bit >>= 1) {
    ++prefix;
  }
  return prefix;
}

std::string check_host_address(const Ipv4& address, const Ipv4& netmask) {
  // The netmask is judged before the address, so a bad netmask is reported whatever the address
  // is, and the later checks can rely on a prefix from 1 to 30.
  const auto prefix = netmask_prefix(netmask);
  if (!prefix) {
    return "the netmask " + ipv4_text(netmask) +
           " is not contiguous (its ones must come first, as in 255.255.255.0)";
  }
  if (*prefix == 0) {
    return "the netmask 0.0.0.0 puts every address on the appliance's link";
  }
  // Prefixes 31 and 32 are refused, so every accepted mask has at least two host bits and a
  // network address distinct from its broadcast address.
  if (*prefix > 30) {
    return "the netmask " + ipv4_text(netmask) +
           " leaves no other host on the appliance's link, not even this PC";
  }
  const std::uint32_t a = as_number(address);
  const std::uint32_t mask = as_number(netmask);
  const std::string text = ipv4_text(address);
  if (a == 0) {
    return "0.0.0.0 is no host's address";
  }
  if (address[0] == 127) {
    return text + " is a loopback address";
  }
  // First octets 224 to 239 are multicast and 240 up are reserved, which also covers
  // 255.255.255.255.
  if (address[0] >= 224) {
    return text + (address[0] < 240 ? " is a multicast address" : " is a reserved address");
  }
  // The network address has all host bits zero and the broadcast address all host bits one: with a
  // /24 netmask, an address ending in .0 is caught here and one ending in .255 by the next test.
  if ((a & mask) == a) {
    return text + " is the network address of " + subnet_text(address, *prefix);
  }
  if ((a | ~mask) == a) {
    return text + " is the broadcast address of " + subnet_text(address, *prefix);
  }
  return {};
}

std::string check_unit_mac(const Address& mac) {
  const bool all_zero = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
  const bool all_ones =
      std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; });
  // The all-ones address also has the group bit set, so it is tested first to get its own message.
  if (all_zero) {
    return "00:00:00:00:00:00 is no machine's address";
  }
  if (all_ones) {
    return "FF:FF:FF:FF:FF:FF is the broadcast address";
  }
  if ((mac[0] & 0x01) != 0) {
    return mac_text(mac) +
           " has the group bit set (the lowest bit of its first byte): it is a multicast "
           "address, which no single machine may own";
  }
  return {};
}

std::optional<NetworkSettings> plan_network(const NetworkChange& change, const Appliance& unit,
                                            const std::vector<Appliance>& everyone,
                                            std::string& error) {
  // An empty change is refused before anything else is looked at, so this function never returns
  // the unit's current values as they are.
  if (!change.address && !change.netmask && !change.gateway && !change.no_gateway && !change.dns) {
    error = "nothing to change: give --ip, --netmask, --gateway or --dns";
    return std::nullopt;
  }
  if (!change.address && unit.dhcp) {
    // Filling in the address of its lease would turn that lease into a static setting.
    error = mac_text(unit.mac) +
            " takes its address from DHCP; give --ip and --netmask to set a static "
            "configuration";
    return std::nullopt;
  }
  NetworkSettings settings;
  settings.now = change.now;
  // Missing values come from the unit's discovery reply, and the pair is then checked as a whole,
  // so a new netmask given alone is still tested against the address the unit keeps.
  settings.address = change.address.value_or(unit.address);
  settings.netmask = change.netmask.value_or(unit.netmask);
  if (const std::string why = check_host_address(settings.address, settings.netmask);
      !why.empty()) {
    error = why + "; nothing was sent";
    return std::nullopt;
  }
  // Units are told apart by MAC address, so the target keeping its own address does not count as a
  // clash.
  for (const Appliance& other : everyone) {
    if (other.mac != unit.mac && other.address == settings.address) {
      error = ipv4_text(settings.address) + " is the address of " + unit_label(other) +
              "; nothing was sent";
      return std::nullopt;
    }
  }
  const std::uint32_t mask = as_number(settings.netmask);
  const std::uint32_t a = as_number(settings.address);
  const Ipv4 zero{};
  std::optional<Ipv4> gateway = change.gateway;
  // The current gateway is kept only when none was given, --gateway none was not asked for, and
  // the unit has a nonzero one. If that kept gateway lies outside the new subnet, this is an error
  // rather than a silent drop. Dereferencing netmask_prefix is valid because check_host_address
  // has already refused any netmask without a prefix.
  if (!gateway && !change.no_gateway && unit.gateway != zero) {
    gateway = unit.gateway;
    if ((as_number(unit.gateway) & mask) != (a & mask)) {
      error = "the current gateway " + ipv4_text(unit.gateway) + " is outside " +
              subnet_text(settings.address, *netmask_prefix(settings.netmask)) +
              "; give --gateway (or --gateway none)";
      return std::nullopt;
    }
  }
  if (gateway) {
    const std::uint32_t g = as_number(*gateway);
    const std::string prefix = subnet_text(settings.address, *netmask_prefix(settings.netmask));
    if ((g & mask) != (a & mask)) {
      error = "the gateway " + ipv4_text(*gateway) + " is outside " + prefix +
              ": the appliance could not reach it";
      return std::nullopt;
    }
    // Both a given and a kept gateway reach this test. A gateway is refused if it equals the
    // appliance's new address, or if its host bits are all zero or all one within the new subnet.
    if (g == a || (g & mask) == g || (g | ~mask) == g) {
      error = "the gateway " + ipv4_text(*gateway) +
              " is the appliance's own, the network's or the broadcast address of " + prefix;
      return std::nullopt;
    }
  }
  settings.gateway = gateway;
  // A DNS list that was not given keeps the unit's own list; a list given empty replaces it with
  // none.
  settings.dns = change.dns.value_or(unit.dns);
  return settings;
}

}  // namespace vesk::setup
