// Network reconfiguration: resolver file, DHCP client, address, default route, saved interface
// script and the address-change hook, all by shell commands.
#pragma once

#include <span>
#include <string_view>

namespace vesk::actions {

// The texts of one network request, each NUL-terminated; a null text reads as empty. `mode` is
// "0" for a static address and "1" for DHCP; a null `dns` leaves the resolver file as it is, and
// an empty `ifname` is treated as "eth0", the only interface the daemon ever makes active.
struct NetworkSettings {
  const char* mode = nullptr;
  const char* ip = nullptr;
  const char* gateway = nullptr;
  const char* dns = nullptr;
  const char* netmask = nullptr;
  const char* ifname = nullptr;
  const char* broadcast = nullptr;
};

// DHCP on any interface but eth1 (which changes nothing), else set_static_ip.
unsigned set_network_config(const NetworkSettings& settings);
// Applies the static address now and saves it in the interface script.
unsigned set_static_ip(const NetworkSettings& settings);
// Stops the DHCP client and applies the static address at once; nothing is saved.
unsigned set_static_ip_now(const NetworkSettings& settings);
unsigned set_dhcp_mode();
unsigned get_dns_search(std::span<char> buffer);

// True when the text is a dotted-quad IPv4 address (four decimal numbers 0-255 joined by points,
// nothing else). No request text reaches a file or a shell unless it passes such a check.
bool is_dotted_quad(std::string_view text);

}  // namespace vesk::actions
