// The commands of vesk-setup: each opens the link, resolves its target, sends its request and
// reports the reply.
#include "setup/commands.h"

#include <cstdio>
#include <ctime>

#include "setup/format.h"
#include "setup/session.h"

namespace vesk::setup {

namespace {

namespace ec = exit_code;

// The default waits: the appliance answers most requests at once, but blocks while it
// reconfigures its network, builds a RAID volume (about a minute and a half), formats (tens of
// seconds) or installs firmware (up to about two minutes, see maintenance.cpp); each wait leaves
// room above that.
constexpr double kDiscoveryWait = 3;
constexpr double kReplyWait = 10;
constexpr double kNetworkWait = 30;
constexpr double kRaidWait = 240;

Seconds timeout_or(const Options& options, double fallback) {
  return Seconds(options.timeout > 0 ? options.timeout : fallback);
}

int report_setup(const std::vector<Cell>& cells, const std::string& what) {
  const Outcome outcome = setup_outcome(cells);
  std::printf("%s: %s\n", what.c_str(), outcome_text(outcome));
  return outcome == Outcome::kDone ? ec::kOk : ec::kFailed;
}

int run_setup(const std::string& target, const Options& options,
              const std::vector<RequestCell>& cells, double wait, const std::string& what,
              bool show_progress) {
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  std::optional<Progress> progress;
  if (show_progress) {
    progress.emplace(what + " on " + mac_text(session.mac));
  }
  const auto reply = ask(session, protocol::command::kServer, protocol::subcode::kSetup,
                         protocol::subcode::kSetupReply, cells, timeout_or(options, wait),
                         progress ? &*progress : nullptr);
  if (!reply) {
    return session.status;
  }
  return report_setup(*reply, what);
}

}  // namespace

int run_discover(const Options& options) {
  std::string error;
  auto link = link_open(options.interface, error);
  if (!link) {
    return fail(ec::kNetwork, error);
  }
  const auto found = discover(*link, timeout_or(options, kDiscoveryWait), nullptr, error);
  link_close(*link);
  if (!error.empty()) {
    return fail(ec::kNetwork, error);
  }
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Appliance& appliance : found) {
      list.push_back(appliance_json(appliance));
    }
    std::printf("%s\n", json_line(list).c_str());
  } else if (!found.empty()) {
    std::printf("%s", appliance_table(found).c_str());
  }
  if (found.empty()) {
    return fail(ec::kNoAnswer, "no appliance answered");
  }
  return ec::kOk;
}

int run_info(const std::string& target, const Options& options) {
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  const auto reply = ask(session, protocol::command::kServer, protocol::subcode::kRequest,
                         protocol::subcode::kReply, {}, timeout_or(options, kReplyWait), nullptr);
  if (!reply) {
    return session.status;
  }
  const ServerInfo info = server_info_from_cells(*reply);
  if (options.json) {
    nlohmann::json j = server_info_json(info);
    j["mac"] = mac_text(session.mac);
    std::printf("%s\n", json_line(j).c_str());
  } else {
    std::printf("appliance %s\n%s", mac_text(session.mac).c_str(), server_info_text(info).c_str());
  }
  return ec::kOk;
}

int run_watch(const Options& options) {
  std::string error;
  auto link = link_open(options.interface, error);
  if (!link) {
    return fail(ec::kNetwork, error);
  }
  for (;;) {
    Received received;
    if (link_receive(*link, std::nullopt, received, error) != ReceiveStatus::kDatagram) {
      link_close(*link);
      return fail(ec::kNetwork, error);
    }
    Datagram d = decode_datagram(received.bytes, Key{});
    // Keyed replies are scrambled with their requester's key, which this PC does not hold.
    const bool readable = cells_fill_payload(d);
    if (!readable) {
      d.cells.clear();
    }
    char stamp[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    if (options.json) {
      nlohmann::json j = datagram_json(d);
      j["from"] = ipv4_text(received.from);
      j["time"] = stamp;
      j["scrambled"] = !readable;
      std::printf("%s\n", json_line(j).c_str());
    } else {
      std::printf("%s from %s: %s%s", stamp, ipv4_text(received.from).c_str(),
                  datagram_text(d).c_str(),
                  readable ? "" : "  (cells scrambled with the requester's key)\n");
    }
    std::fflush(stdout);
  }
}

int run_decode(const std::string& hex, const std::string& key_hex, const Options& options) {
  const auto bytes = from_hex(hex);
  if (!bytes) {
    return fail(ec::kBadArguments, "not a hexadecimal datagram");
  }
  Key key{};
  if (!key_hex.empty()) {
    const auto key_bytes = from_hex(key_hex);
    if (!key_bytes || key_bytes->size() != key.size()) {
      return fail(ec::kBadArguments, "--key takes 8 bytes in hexadecimal");
    }
    std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  } else if (bytes->size() >= protocol::kHeaderSize) {
    // A request carries its key in its header; a reply's key field is zero.
    std::copy(bytes->begin() + 8, bytes->begin() + 16, key.begin());
  }
  const Datagram d = decode_datagram(*bytes, key);
  if (options.json) {
    std::printf("%s\n", json_line(datagram_json(d)).c_str());
  } else {
    std::printf("%s", datagram_text(d).c_str());
  }
  return d.checksum_ok ? ec::kOk : ec::kFailed;
}

int run_set_network(const std::string& target, const NetworkSettings& settings,
                    const Options& options) {
  std::string error;
  const auto cells = network_cells(settings, error);
  if (!cells) {
    return fail(ec::kBadArguments, error);
  }
  return run_setup(target, options, *cells, kNetworkWait, "network settings", false);
}

int run_set_time(const std::string& target, const std::string& when,
                 const ServiceSwitches& switches, const Options& options) {
  DateTime time;
  if (when.empty() || when == "now") {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    time = {static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
            static_cast<unsigned>(local.tm_mday),        static_cast<unsigned>(local.tm_hour),
            static_cast<unsigned>(local.tm_min),         static_cast<unsigned>(local.tm_sec)};
  } else if (auto parsed = parse_date_time(when)) {
    time = *parsed;
  } else {
    return fail(ec::kBadArguments, "not a date and time (YYYY-MM-DD HH:MM:SS): " + when);
  }
  return run_setup(target, options, time_cells(time, switches), kReplyWait, "time", false);
}

int run_create_raid(const std::string& target, const std::string& type, const Options& options) {
  const auto raid_type = parse_raid_type(type);
  if (!raid_type) {
    return fail(ec::kBadArguments, "RAID type is linear, 0 or 1: " + type);
  }
  return run_setup(target, options, raid_cells(*raid_type), kRaidWait, "RAID creation", true);
}

int run_set_account(const std::string& target, const std::string& first, const std::string& second,
                    const Options& options) {
  std::string error;
  const auto cells = account_cells(first, second, error);
  if (!cells) {
    return fail(ec::kBadArguments, error);
  }
  return run_setup(target, options, *cells, kReplyWait, "account setting", false);
}

}  // namespace vesk::setup
