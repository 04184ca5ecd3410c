// TAP ports of the simulated Ethernet segment: creation inside a network namespace, MAC address,
// ethtool link speed and the up flag.
#include "sim/tap.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace vesk::sim {
namespace {

// Closes a descriptor when the scope ends.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) {
      close(fd);
    }
  }
  int release() {
    int value = fd;
    fd = -1;
    return value;
  }
};

bool parse_mac(const std::string& text, std::array<std::uint8_t, 6>& mac) {
  unsigned bytes[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2],
                  &bytes[3], &bytes[4], &bytes[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    mac[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  return true;
}

void fill_name(ifreq& ifr, const std::string& name) {
  std::memset(&ifr, 0, sizeof ifr);
  // Names longer than IFNAMSIZ - 1 are refused by parse_port_spec, so this never cuts.
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
}

bool fail(const PortSpec& port, const char* what) {
  std::fprintf(stderr, "vesk-sim-hub: %s %s in %s: %s\n", what, port.ifname.c_str(),
               port.netns_path.c_str(), std::strerror(errno));
  return false;
}

// Everything that has to happen while the thread is inside the port's namespace.
int create_in_namespace(const PortSpec& port) {
  Fd tap(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (tap.fd < 0) {
    fail(port, "cannot open /dev/net/tun for");
    return -1;
  }
  ifreq ifr;
  fill_name(ifr, port.ifname);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(tap.fd, TUNSETIFF, &ifr) != 0) {
    fail(port, "cannot create TAP device");
    return -1;
  }

  // Interface settings go through an ordinary socket of the same namespace.
  Fd control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (control.fd < 0) {
    fail(port, "cannot open a control socket for");
    return -1;
  }
  fill_name(ifr, port.ifname);
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  std::memcpy(ifr.ifr_hwaddr.sa_data, port.mac.data(), port.mac.size());
  if (ioctl(control.fd, SIOCSIFHWADDR, &ifr) != 0) {
    fail(port, "cannot set the MAC address of");
    return -1;
  }

  // The TAP driver keeps whatever link settings it is given and reports them back.
  ethtool_cmd link{};
  link.cmd = ETHTOOL_GSET;
  fill_name(ifr, port.ifname);
  ifr.ifr_data = reinterpret_cast<char*>(&link);
  if (ioctl(control.fd, SIOCETHTOOL, &ifr) != 0) {
    fail(port, "cannot read the link settings of");
    return -1;
  }
  link.cmd = ETHTOOL_SSET;
  ethtool_cmd_speed_set(&link, port.speed_mbps);
  link.duplex = DUPLEX_FULL;
  link.autoneg = AUTONEG_DISABLE;
  if (ioctl(control.fd, SIOCETHTOOL, &ifr) != 0) {
    fail(port, "cannot set the link speed of");
    return -1;
  }

  fill_name(ifr, port.ifname);
  if (ioctl(control.fd, SIOCGIFFLAGS, &ifr) != 0) {
    fail(port, "cannot read the flags of");
    return -1;
  }
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (ioctl(control.fd, SIOCSIFFLAGS, &ifr) != 0) {
    fail(port, "cannot bring up");
    return -1;
  }
  return tap.release();
}

}  // namespace

bool parse_port_spec(const std::string& text, PortSpec& port) {
  std::istringstream in(text);
  std::string mac;
  std::string speed;
  if (!std::getline(in, port.netns_path, ',') || !std::getline(in, port.ifname, ',') ||
      !std::getline(in, mac, ',') || !std::getline(in, speed) || port.netns_path.empty() ||
      port.ifname.empty() || port.ifname.size() >= IFNAMSIZ || !parse_mac(mac, port.mac) ||
      speed.empty() || speed.find_first_not_of("0123456789") != std::string::npos ||
      speed.size() > 6) {
    return false;
  }
  port.speed_mbps = static_cast<std::uint32_t>(std::stoul(speed));
  return true;
}

int open_tap_port(const PortSpec& port) {
  Fd home(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
  Fd target(open(port.netns_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (home.fd < 0 || target.fd < 0) {
    fail(port, "cannot open the namespace of");
    return -1;
  }
  if (setns(target.fd, CLONE_NEWNET) != 0) {
    fail(port, "cannot enter the namespace of");
    return -1;
  }
  int tap = create_in_namespace(port);
  if (setns(home.fd, CLONE_NEWNET) != 0) {
    // Staying in a foreign namespace would put the next port in the wrong place.
    fail(port, "cannot return from the namespace of");
    if (tap >= 0) {
      close(tap);
    }
    return -1;
  }
  return tap;
}

}  // namespace vesk::sim
