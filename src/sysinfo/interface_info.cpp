// InterfaceInfo, everything the discovery reply reports about one interface: identity texts from
// the firmware files, the address mode, whether a disk is present, the DNS servers, and the
// interface's hardware address, IPv4 address, netmask and broadcast address from the kernel.
// Also the hardware address a request must carry, and the address and netmask texts of the
// discovery reply.
#include "sysinfo/interface_info.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "platform/net.h"
#include "sysinfo/identity.h"
#include "sysinfo/resolver.h"
#include "sysinfo/route_table.h"
#include "sysinfo/tray_disk.h"

namespace vesk::sysinfo {

namespace {

// The one record of get_interface_info, cleared and refilled by each call.
InterfaceInfo interface_record;

template <std::size_t N>
void copy_field(char (&field)[N], std::span<const char> text, std::size_t most) {
  std::string_view value = common::text_of(text);
  common::put_text(std::span<char>(field, N), value.substr(0, most));
}

// One address ioctl into `out`; false (after the message on standard error) when it fails.
bool query_address(int fd, const char* ifname, unsigned long request_code, Ipv4* out,
                   const char* failure) {
  if (!platform::query_ipv4(fd, ifname, request_code, *out)) {
    std::fputs(failure, stderr);
    return false;
  }
  return true;
}

// The hardware address ioctl into `mac`; false (after the message on standard error) when it fails.
bool query_mac(int fd, const char* ifname, std::uint8_t (&mac)[6]) {
  std::array<std::uint8_t, 6> address{};
  if (!platform::query_hardware_address(fd, ifname, address)) {
    std::fputs("can't get hardware address\n", stderr);
    return false;
  }
  std::memcpy(mac, address.data(), sizeof mac);
  return true;
}

// The text of one address ioctl through inet_ntoa's static buffer, or null.
const char* address_text(const char* ifname, unsigned long request_code, const char* failure) {
  int fd = platform::shared_query_socket();
  if (fd < 0) {
    std::perror("arp socket error");
    return nullptr;
  }
  Ipv4 address{};
  if (!platform::query_ipv4(fd, ifname, request_code, address)) {
    std::perror(failure);
    return nullptr;
  }
  in_addr inet{};
  std::memcpy(&inet, address.data(), address.size());
  return ::inet_ntoa(inet);
}

}  // namespace

InterfaceInfo* get_interface_info(const char* ifname) {
  InterfaceInfo& info = interface_record;
  info = InterfaceInfo{};
  // The readers' work buffer, cleared before each of them.
  std::array<char, 200> work{};

  if (get_model_type(work) == 0) {
    copy_field(info.model_type, work, 19);
  }
  work.fill('\0');
  if (get_hostname(work) == 0) {
    copy_field(info.host_name, work, 19);
  }
  work.fill('\0');
  get_net_mode(work);
  info.address_mode = static_cast<std::uint8_t>(std::atoi(work.data()));
  TrayDisk trays[2] = {};
  get_tray_disks(trays);
  for (const TrayDisk& tray : trays) {
    if (blocks_from_text(tray.size) > 0) {
      info.disk_present = 1;
    }
  }
  work.fill('\0');
  if (get_serial_number(work) == 0) {
    copy_field(info.serial_number, work, 99);
  }
  work.fill('\0');
  if (get_system_version(work) == 0) {
    copy_field(info.firmware_version, work, 29);
  }
  work.fill('\0');
  get_dns_servers(work, ifname);
  copy_field(info.dns_servers, work, 99);

  int fd = platform::shared_query_socket();
  if (fd < 0) {
    std::perror("socket");
    return nullptr;
  }
  if (!query_mac(fd, ifname, info.mac)) {
    return nullptr;
  }
  if (!query_address(fd, ifname, SIOCGIFADDR, &info.ip, "can't get SIOCGIFADDR error\n") ||
      !query_address(fd, ifname, SIOCGIFNETMASK, &info.netmask,
                     "can't get SIOCGIFNETMASK error\n") ||
      !query_address(fd, ifname, SIOCGIFBRDADDR, &info.broadcast,
                     "can't get SIOCGIFBRDADDR error \n")) {
    return nullptr;
  }
  info.gateway = get_default_gateway(ifname);
  return &info;
}

bool get_if_mac(const char* ifname, std::uint8_t (&mac)[6]) {
  const int fd = platform::shared_query_socket();
  if (fd < 0) {
    std::perror("socket");
    return false;
  }
  return query_mac(fd, ifname, mac);
}

const char* get_if_addr_text(const char* ifname) {
  return address_text(ifname, SIOCGIFADDR, "ioctl SIOCGIFADDR error");
}

const char* get_if_netmask_text(const char* ifname) {
  return address_text(ifname, SIOCGIFNETMASK, "ioctl SIOCGIFNETMASK  error");
}

}  // namespace vesk::sysinfo
