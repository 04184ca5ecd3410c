// Readers of the appliance's network side: interface addresses through the interface ioctls, the
// default gateway from /proc/net/route, the address mode, the DNS servers from /etc/resolv.conf,
// and InterfaceInfo, the record that the discovery reply and the announcement are built from.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vesk::sysinfo {

// An IPv4 address, netmask or gateway: 4 bytes in network byte order, first octet first.
using Ipv4 = std::array<std::uint8_t, 4>;

// One interface's identity and network settings. One static instance, cleared and refilled by
// each get_interface_info call.
struct InterfaceInfo {
  char model_type[20];
  char host_name[20];
  char firmware_version[30];
  char serial_number[100];
  std::uint8_t address_mode;  // 0 static, 1 DHCP
  std::uint8_t mac[6];
  std::uint8_t disk_present;  // 1 when tray 1 or 2 holds a disk of non-zero size
  Ipv4 ip;
  Ipv4 netmask;
  Ipv4 broadcast;
  char dns_servers[200];  // at most 99 characters; several joined by CR LF
  Ipv4 gateway;
};

// The record for the interface, or null when the socket or one of the address ioctls fails.
InterfaceInfo* get_interface_info(const char* ifname);

// The interface's first gateway route from /proc/net/route; 0.0.0.0 when there is none.
Ipv4 get_default_gateway(const char* ifname);

// Dotted-quad text of the interface's address / netmask (inet_ntoa's static text), or null.
const char* get_if_addr_text(const char* ifname);
const char* get_if_netmask_text(const char* ifname);

// "%d.%d.%d.%d" of the 4 bytes in one static 20-byte buffer that the next call overwrites.
const char* ip_to_text(const std::uint8_t* address);

// "1" when one DHCP client runs, else "0". Always 0.
unsigned get_net_mode(std::span<char> buffer);

// The DNS servers of /etc/resolv.conf joined by CR LF (eth0 only; empty for other names).
// Always 0.
unsigned get_dns_servers(std::span<char> buffer, const char* ifname);

}  // namespace vesk::sysinfo
