// InterfaceInfo, the record that the discovery reply and the announcement are built from, and the
// interface queries of the daemon: hardware address, IPv4 address and netmask, each through the
// interface ioctls on a socket of platform/.
#pragma once

#include <cstdint>

#include "sysinfo/ipv4.h"

namespace vesk::sysinfo {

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

// Reads the interface's MAC address into mac; false (after its message on standard error) when
// it cannot be read.
bool get_if_mac(const char* ifname, std::uint8_t (&mac)[6]);

// Dotted-quad text of the interface's address / netmask (inet_ntoa's static text), or null.
const char* get_if_addr_text(const char* ifname);
const char* get_if_netmask_text(const char* ifname);

}  // namespace vesk::sysinfo
