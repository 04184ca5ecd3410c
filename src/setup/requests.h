// Request datagrams of the setup command line. Pure: the cells of each request kind are put
// together here and handed to the protocol layer's packet_build, the project's one encoder.
//
// Every keyed request carries the target's MAC address in its header and a fresh non-zero key
// that scrambles its payload; the appliance scrambles its reply with the same key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/codec.h"
#include "protocol/packet.h"
#include "setup/arguments.h"

namespace vesk::setup {

using protocol::Key;

// Longest value the appliance keeps of a received cell; a longer one would arrive cut.
inline constexpr std::size_t kReceivedValueMax = protocol::kWireValueMax;

// One request cell before encoding: the protocol's owning cell (its length is its value's).
using RequestCell = protocol::Cell;

struct Credentials {
  std::string user = "admin";
  std::string password;
};

// Setup sub-functions (first byte of cell (0,0)) and maintenance functions (cell (11,0)).
enum class SetupFunction : std::uint8_t {
  kNetwork = 1,
  kTime = 2,
  kRaid = 3,
  kAccount = 4,
  kNetworkNow = 5
};
enum class MaintenanceFunction : std::uint8_t {
  kFormat = 1,
  kInstall = 2,
  kClearMarker = 3,
  kSelfUpdate = 4
};

struct NetworkSettings {
  bool dhcp = false;
  Ipv4 address{};
  Ipv4 netmask{};
  std::optional<Ipv4> gateway;
  std::vector<std::string> dns;
  std::string host_name;  // empty: no host name cell
  bool now = false;       // apply at once without saving (static settings only)
};

struct ServiceSwitches {
  std::uint8_t ftp = 0, itune = 0, photo = 0, bt = 0;
};

// A random 8-byte key that is not all zero (getrandom).
Key random_key();

// The discovery request: 20 header bytes with command 1, subcode 1, nothing else.
std::vector<std::uint8_t> build_discovery_request();

// Any keyed request: header with the target MAC and the key, cells scrambled with the key.
std::vector<std::uint8_t> build_request(std::uint8_t command, std::uint8_t subcode,
                                        const Address& target, const Key& key,
                                        const std::vector<RequestCell>& cells);

// The cells of each request kind. The `*_cells` functions that take free texts return an error
// text instead when a value would not fit the appliance's field.
std::vector<RequestCell> credential_cells(const Credentials& credentials);
std::optional<std::vector<RequestCell>> network_cells(const NetworkSettings& settings,
                                                      std::string& error);
std::vector<RequestCell> time_cells(const DateTime& time, const ServiceSwitches& switches);
std::vector<RequestCell> raid_cells(char raid_type);
std::optional<std::vector<RequestCell>> account_cells(const std::string& first,
                                                      const std::string& second,
                                                      std::string& error);
std::vector<RequestCell> maintenance_cells(MaintenanceFunction function,
                                           const Credentials& credentials);
std::vector<RequestCell> factory_mac_cells(const Address& new_mac, const Credentials& credentials);

// Checks that a credential text fits the appliance's 50-byte field; an error text, or empty.
std::string check_credentials(const Credentials& credentials);

}  // namespace vesk::setup
