// The active interface and the interface queries the daemon core needs: the ethtool link
// settings of eth0, an interface's MAC address and its text form.
//
// Only eth0 can be active, and only while its driver reports 10, 100 or 1000 Mb/s at half or full
// duplex; otherwise active_eth is empty and replies leave by the routing table.
#include "core/interface.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/net.h"
#include "sysinfo/interface_info.h"

namespace vesk::core {

namespace {

// Name of the active interface, "eth0" or empty; written only by get_active_eth, read by the
// packet validation, the routes and send_broadcast.
char active_eth_name[20] = "eth0";

// The record of the last link query; each query overwrites it.
LinkSettings link_settings;

}  // namespace

char* active_eth() {
  return active_eth_name;
}

char* get_active_eth() {
  const LinkSettings* settings = get_link_settings("eth0");
  if (settings != nullptr && settings->link_known != 0) {
    std::memset(active_eth_name, 0, sizeof active_eth_name);
    std::strcpy(active_eth_name, "eth0");
  } else {
    std::memset(active_eth_name, 0, sizeof active_eth_name);
  }
  return active_eth_name;
}

LinkSettings* get_link_settings(const char* ifname) {
  const int fd = platform::udp_socket();
  if (fd < 0) {
    std::perror("Cannot get control socket ");
    return nullptr;
  }
  link_settings = LinkSettings{};
  ethtool_cmd command{};
  if (!platform::query_link_settings(fd, ifname, command)) {
    std::perror("Cannot get device settings");
    platform::close_socket(fd);
    return nullptr;
  }
  // The record keeps the low 16 bits of the speed, as the driver's older interface reports it.
  link_settings.speed = command.speed;
  link_settings.duplex = command.duplex;
  link_settings.link_known = 1;

  std::fputs("\tSpeed: ", stdout);
  switch (link_settings.speed) {
    case 10:
      std::fputs("10Mb/s\n", stdout);
      break;
    case 100:
      std::fputs("100Mb/s\n", stdout);
      break;
    case 1000:
      std::fputs("1000Mb/s\n", stdout);
      break;
    default:
      std::printf("Unknown! (%i)\n", link_settings.speed);
      link_settings.link_known = 0;
      break;
  }
  std::fputs("\tDuplex: ", stdout);
  switch (link_settings.duplex) {
    case 0:
      std::fputs("Half\n", stdout);
      break;
    case 1:
      std::fputs("Full\n", stdout);
      break;
    default:
      std::printf("Unknown! (%i)\n", link_settings.duplex);
      link_settings.link_known = 0;
      break;
  }
  platform::close_socket(fd);
  return &link_settings;
}

const char* get_if_mac_text(const char* ifname) {
  std::uint8_t mac[6] = {};
  if (!sysinfo::get_if_mac(ifname, mac)) {
    return nullptr;
  }
  return mac_to_text(mac);
}

const char* mac_to_text(const std::uint8_t* mac) {
  // The MAC text: 17 characters and the terminator, overwritten by each call.
  static char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

}  // namespace vesk::core
