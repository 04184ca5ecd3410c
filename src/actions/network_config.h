// Network reconfiguration: resolver file, DHCP client, address, default route, saved interface
// script and the address-change hook, all by shell commands.
#pragma once

#include <span>
#include <string_view>

namespace vesk::actions {

// The seven texts every entry point takes, in this order: mode, ip, gateway, dns, netmask,
// interface name, broadcast. An empty interface name is treated as "eth0", the only interface
// the daemon ever makes active.
unsigned set_network_config(const char* mode, const char* ip, const char* gateway, const char* dns,
                            const char* netmask, const char* ifname, const char* broadcast);
unsigned set_static_ip(const char* mode, const char* ip, const char* gateway, const char* dns,
                       const char* netmask, const char* ifname, const char* broadcast);
unsigned set_static_ip_now(const char* mode, const char* ip, const char* gateway, const char* dns,
                           const char* netmask, const char* ifname, const char* broadcast);
unsigned set_dhcp_mode();
unsigned get_dns_search(std::span<char> buffer);

// True when the text is a dotted-quad IPv4 address (four decimal numbers 0-255 joined by points,
// nothing else). No request text reaches a file or a shell unless it passes such a check.
bool is_dotted_quad(std::string_view text);

}  // namespace vesk::actions
