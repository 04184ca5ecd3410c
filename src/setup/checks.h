// Values checked on the PC before they go to an appliance, because the appliance would take
// them and be lost: an address it cannot be reached at, a netmask with holes, a MAC address that
// names no single machine. Also the network settings completed from what the appliance has now,
// so that changing one value does not silently drop the others. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "setup/arguments.h"
#include "setup/records.h"
#include "setup/requests.h"

namespace vesk::setup {

// The prefix length of a contiguous netmask (255.255.255.0 gives 24); nothing for a netmask
// with holes such as 255.0.255.0.
std::optional<int> netmask_prefix(const Ipv4& netmask);

// Why this address and netmask would strand the appliance, or empty: a netmask with holes or
// one that leaves no room for a second host (/31, /32) or none at all (/0); an address that is
// no host's (0.0.0.0, loopback, multicast, reserved, the limited broadcast) or that is the
// network's own address or its broadcast address.
std::string check_host_address(const Ipv4& address, const Ipv4& netmask);

// Why this MAC address cannot be an appliance's own, or empty: all zero, the broadcast
// address, or the group bit set (a multicast address).
std::string check_unit_mac(const Address& mac);

// What set-network was asked for; an empty value keeps what the appliance has now.
struct NetworkChange {
  std::optional<Ipv4> address;
  std::optional<Ipv4> netmask;
  std::optional<Ipv4> gateway;
  bool no_gateway = false;  // --gateway none: leave the appliance without a default route
  std::optional<std::vector<std::string>> dns;
  bool now = false;
};

// The settings to send to `unit`: the change completed with the unit's current address,
// netmask, gateway and DNS servers from its discovery reply. Nothing, with `error` set, when the
// result would strand the appliance, when the address is another unit's (`everyone`: the
// discovery's replies), or when the change is empty.
std::optional<NetworkSettings> plan_network(const NetworkChange& change, const Appliance& unit,
                                            const std::vector<Appliance>& everyone,
                                            std::string& error);

}  // namespace vesk::setup
