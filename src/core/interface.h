// The active interface: eth0 when its link reports a known speed and duplex, else none.
#pragma once

#include <cstdint>

namespace vesk::core {

struct LinkSettings {
  std::uint16_t speed;       // Mb/s as the driver reports it
  std::uint8_t duplex;       // 0 half, 1 full, else unknown
  std::uint32_t link_known;  // 1 for 10/100/1000 Mb/s and half/full duplex
};

// The 20-byte name of the active interface: "eth0" or empty. Only get_active_eth writes it.
char* active_eth();

// Chooses the active interface again from eth0's link settings; returns active_eth().
char* get_active_eth();

// The ethtool link settings of the interface, or null when the socket or the query fails.
LinkSettings* get_link_settings(const char* ifname);

// The interface's MAC address as "%02X:..." text, or null.
const char* get_if_mac_text(const char* ifname);

// "%02X:%02X:%02X:%02X:%02X:%02X" of the 6 bytes in one static 18-byte buffer.
const char* mac_to_text(const std::uint8_t* mac);

}  // namespace vesk::core
