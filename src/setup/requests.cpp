// Request datagrams: the cells of each request kind and their encoding through packet_build.
#include "setup/requests.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace vesk::setup {

namespace {

namespace setup_cells = protocol::cells::setup_command;

RequestCell byte_cell(const protocol::CellId& id, std::uint8_t value) {
  return {id.group, id.item, {value}};
}

RequestCell text_cell(const protocol::CellId& id, const std::string& text) {
  return {id.group, id.item, std::vector<std::uint8_t>(text.begin(), text.end())};
}

RequestCell ip_cell(const protocol::CellId& id, const Ipv4& ip) {
  return {id.group, id.item, std::vector<std::uint8_t>(ip.begin(), ip.end())};
}

// Fields of the appliance's setup record: host name 20 bytes, account texts 30 bytes, each with
// its terminating zero.
constexpr std::size_t kHostNameMax = 19;
constexpr std::size_t kAccountTextMax = 29;

}  // namespace

Key random_key() {
  Key key{};
  while (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) {
    const ssize_t got = getrandom(key.data(), key.size(), 0);
    if (got != static_cast<ssize_t>(key.size())) {
      // getrandom cannot fail for 8 bytes once the pool is ready; should it all the same, a
      // clock-seeded generator still gives a key that differs from request to request.
      std::mt19937_64 generator(
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
      const std::uint64_t value = generator();
      std::memcpy(key.data(), &value, key.size());
    }
  }
  return key;
}

std::vector<std::uint8_t> build_discovery_request() {
  const protocol::Header header = {
      protocol::command::kDiscovery, protocol::subcode::kRequest, {}, {}};
  std::vector<std::uint8_t> datagram(protocol::kDatagramMax);
  protocol::encode(header, std::span<const protocol::Cell>(), Key{}, datagram);
  // An empty payload gets no checksum bytes: the discovery request is exactly the 20-byte header.
  datagram.resize(protocol::kHeaderSize);
  return datagram;
}

std::vector<std::uint8_t> build_request(std::uint8_t command, std::uint8_t subcode,
                                        const Address& target, const Key& key,
                                        const std::vector<RequestCell>& cells) {
  const protocol::Header header = {command, subcode, target, key};
  // A request is kept to the 1024 bytes of the appliance's reply buffer, as it always was.
  std::vector<std::uint8_t> datagram(protocol::kDatagramMax);
  // 0 for cells over 1002 bytes; the callers' cells never come near that.
  datagram.resize(protocol::encode(header, cells, key, datagram));
  return datagram;
}

std::vector<RequestCell> credential_cells(const Credentials& credentials) {
  return {text_cell(protocol::cells::credentials::kUserId, credentials.user),
          text_cell(protocol::cells::credentials::kPassword, credentials.password)};
}

std::string check_credentials(const Credentials& credentials) {
  if (credentials.user.size() > kReceivedValueMax) {
    return "user id longer than 50 bytes";
  }
  if (credentials.password.size() > kReceivedValueMax) {
    return "password longer than 50 bytes";
  }
  return {};
}

std::optional<std::vector<RequestCell>> network_cells(const NetworkSettings& settings,
                                                      std::string& error) {
  if (settings.dhcp && settings.now) {
    // Applying "at once" only knows static settings: with DHCP the appliance would set 0.0.0.0.
    error = "--now applies a static address and cannot be combined with --dhcp";
    return std::nullopt;
  }
  if (settings.host_name.size() > kHostNameMax) {
    error = "host name longer than 19 characters";
    return std::nullopt;
  }
  const std::string dns = join_dns(settings.dns);
  if (dns.size() > kReceivedValueMax) {
    error = "DNS servers take more than 50 bytes together";
    return std::nullopt;
  }
  const auto function = settings.now ? SetupFunction::kNetworkNow : SetupFunction::kNetwork;
  std::vector<RequestCell> cells;
  cells.push_back(byte_cell(setup_cells::kSubFunction, static_cast<std::uint8_t>(function)));
  cells.push_back(byte_cell(setup_cells::kAddressMode, settings.dhcp ? 1 : 0));
  if (!settings.dhcp) {
    cells.push_back(ip_cell(setup_cells::kIpv4, settings.address));
    cells.push_back(ip_cell(setup_cells::kNetmask, settings.netmask));
    if (settings.gateway) {
      cells.push_back(ip_cell(setup_cells::kGateway, *settings.gateway));
    }
    if (!settings.dns.empty()) {
      cells.push_back(text_cell(setup_cells::kDnsServers, dns));
    }
  }
  if (!settings.host_name.empty()) {
    cells.push_back(text_cell(setup_cells::kHostName, settings.host_name));
  }
  return cells;
}

std::vector<RequestCell> time_cells(const DateTime& time, const ServiceSwitches& switches) {
  // Year as u16 little-endian, month, day, hour, minute, second, one spare byte.
  RequestCell when{setup_cells::kDateTime.group, setup_cells::kDateTime.item, {}};
  when.value = {
      static_cast<std::uint8_t>(time.year & 0xFF), static_cast<std::uint8_t>(time.year >> 8),
      static_cast<std::uint8_t>(time.month),       static_cast<std::uint8_t>(time.day),
      static_cast<std::uint8_t>(time.hour),        static_cast<std::uint8_t>(time.minute),
      static_cast<std::uint8_t>(time.second),      0};
  return {byte_cell(setup_cells::kSubFunction, static_cast<std::uint8_t>(SetupFunction::kTime)),
          when,
          byte_cell(setup_cells::kFtp, switches.ftp),
          byte_cell(setup_cells::kItune, switches.itune),
          byte_cell(setup_cells::kPhoto, switches.photo),
          byte_cell(setup_cells::kBt, switches.bt)};
}

std::vector<RequestCell> raid_cells(char raid_type) {
  return {byte_cell(setup_cells::kSubFunction, static_cast<std::uint8_t>(SetupFunction::kRaid)),
          byte_cell(setup_cells::kRaidType, static_cast<std::uint8_t>(raid_type))};
}

std::optional<std::vector<RequestCell>> account_cells(const std::string& first,
                                                      const std::string& second,
                                                      std::string& error) {
  if (first.size() > kAccountTextMax || second.size() > kAccountTextMax) {
    error = "account texts take at most 29 characters each";
    return std::nullopt;
  }
  return std::vector<RequestCell>{
      byte_cell(setup_cells::kSubFunction, static_cast<std::uint8_t>(SetupFunction::kAccount)),
      text_cell(setup_cells::kFirstAccount, first), text_cell(setup_cells::kSecondAccount, second)};
}

std::vector<RequestCell> maintenance_cells(MaintenanceFunction function,
                                           const Credentials& credentials) {
  std::vector<RequestCell> cells = credential_cells(credentials);
  // The function is a number, not a digit character.
  cells.push_back(byte_cell(protocol::cells::maintenance_request::kFunction,
                            static_cast<std::uint8_t>(function)));
  return cells;
}

std::vector<RequestCell> factory_mac_cells(const Address& new_mac, const Credentials& credentials) {
  std::vector<RequestCell> cells = credential_cells(credentials);
  // The appliance puts this text into a shell command unquoted, so only the canonical 17-character
  // form built here from parsed bytes ever goes out.
  cells.push_back(text_cell(protocol::cells::factory_mac_request::kNewMac, mac_text(new_mac)));
  return cells;
}

}  // namespace vesk::setup
