// The address mode (is a DHCP client running?) and the DNS servers of /etc/resolv.conf.
#pragma once

#include <span>

namespace vesk::sysinfo {

// "1" when one DHCP client runs, else "0". Always 0.
unsigned get_net_mode(std::span<char> buffer);

// The DNS servers of /etc/resolv.conf joined by CR LF (eth0 only; empty for other names).
// Always 0.
unsigned get_dns_servers(std::span<char> buffer, const char* ifname);

}  // namespace vesk::sysinfo
