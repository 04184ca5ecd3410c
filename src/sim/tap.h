// TAP ports of the simulated Ethernet segment.
//
// Each port is a TAP device created inside a named network namespace (an appliance's "eth0" or
// the PC's "lan0"). The hub process opens /dev/net/tun while it has switched into that
// namespace, so the device is born there and never appears among the host's interfaces. The
// device keeps its carrier as long as the hub holds the descriptor. The speed and duplex that
// the ethtool query reports are set here, so the daemon sees the link of a real gigabit port.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vesk::sim {

struct PortSpec {
  std::string netns_path;             // e.g. /run/netns/vesk-nas1
  std::string ifname;                 // name inside that namespace, e.g. eth0
  std::array<std::uint8_t, 6> mac{};  // locally administered address
  std::uint32_t speed_mbps = 1000;    // reported by ETHTOOL_GSET
};

// Parses "NETNS_PATH,IFNAME,MAC,SPEED" (MAC as 02:xx:..). False on any malformed part.
bool parse_port_spec(const std::string& text, PortSpec& port);

// Creates the TAP device described by `port` inside its namespace, sets its MAC address, its
// link speed (full duplex) and brings it up. Returns the non-blocking descriptor, or -1 after
// printing one line on standard error. The calling thread is back in its own namespace after.
int open_tap_port(const PortSpec& port);

}  // namespace vesk::sim
