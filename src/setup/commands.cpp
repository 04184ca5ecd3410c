// The commands of vesk-setup: each opens the link, resolves its target, sends its request and
// reports the reply.
#include "setup/commands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "setup/output.h"
#include "setup/prompt.h"
#include "setup/session.h"
#include "setup/target.h"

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
constexpr double kReadyWait = 300;  // a reboot or a power-on takes a minute or two

// A positive --timeout overrides every default wait that goes through this function; 0 or a
// negative value keeps the command's fallback, in seconds.
Seconds timeout_or(const Options& options, double fallback) {
  return Seconds(options.timeout > 0 ? options.timeout : fallback);
}

// Sends one setup request to the session's unit and returns its reply, or nothing (the status
// and the message are then the session's).
std::optional<std::vector<Cell>> send_setup(Session& session, const Options& options,
                                            const std::vector<RequestCell>& cells, double wait,
                                            const std::string& what, bool show_progress) {
  // The progress display lives only for the length of this call; ask gets a null pointer when no
  // progress was asked for.
  std::optional<Progress> progress;
  if (show_progress) {
    progress.emplace(what + " on " + mac_text(session.mac));
  }
  return ask(session, kSetupExchange, cells, timeout_or(options, wait),
             progress ? &*progress : nullptr);
}

std::string dns_list(const std::vector<std::string>& servers) {
  std::string text;
  for (const std::string& server : servers) {
    // Puts ", " between servers, so {"a", "b"} gives "a, b"; an empty list is shown as "none".
    text += (text.empty() ? "" : ", ") + server;
  }
  return text.empty() ? "none" : text;
}

}  // namespace

int run_discover(const Options& options) {
  std::string error;
  auto link = link_open(options.interface, error);
  if (!link) {
    return fail(ec::kNetwork, error);
  }
  // The discovery has no filter, so every reply is kept. The link is closed before the error is
  // looked at, so a failed discovery leaves no link open. A failure shows as a non-empty error
  // text, not in the list.
  auto found = discover(*link, timeout_or(options, kDiscoveryWait), nullptr, error);
  link_close(*link);
  if (!error.empty()) {
    return fail(ec::kNetwork, error);
  }
  sort_appliances(found, options.sort);
  // Only one output is printed: JSON wins over CSV, and the table appears only when something
  // answered. JSON prints an empty array even when the list is empty.
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const Appliance& appliance : found) {
      list.push_back(appliance_json(appliance));
    }
    std::printf("%s\n", json_line(list).c_str());
  } else if (options.csv) {
    std::printf("%s", appliance_csv(found).c_str());
  } else if (!found.empty()) {
    std::printf("%s", appliance_table(found).c_str());
  }
  // Shared values on standard error, so that the list itself stays clean for a program.
  for (const std::string& warning : duplicate_warnings(found)) {
    std::fprintf(stderr, "vesk-setup: warning: %s\n", warning.c_str());
  }
  // An empty result still exits with kNoAnswer, after any JSON or CSV output above.
  if (found.empty()) {
    return fail(ec::kNoAnswer, "no appliance answered");
  }
  return ec::kOk;
}

int run_info(const std::string& target, const Options& options) {
  Session session;
  // On failure, open_session has already printed its message and set the exit status in the
  // session, and that status is returned as it is.
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  // The server information request carries no cells; a missing reply leaves its status in the
  // session.
  const auto reply =
      ask(session, kServerInfoExchange, {}, timeout_or(options, kReplyWait), nullptr);
  if (!reply) {
    return session.status;
  }
  const ServerInfo info = server_info_from_cells(*reply);
  const Readiness ready = readiness(info);
  // The JSON adds the discovered MAC, address, host name and readiness to the server information;
  // the text form shows "-" for an empty host name.
  if (options.json) {
    nlohmann::json j = server_info_json(info);
    j["mac"] = mac_text(session.mac);
    j["address"] = ipv4_text(session.unit.address);
    j["host_name"] = session.unit.host_name;
    j["ready"] = ready.ready;
    std::printf("%s\n", json_line(j).c_str());
  } else {
    std::printf("appliance %s at %s, host name %s\n%s%s\n", mac_text(session.mac).c_str(),
                ipv4_text(session.unit.address).c_str(),
                session.unit.host_name.empty() ? "-" : session.unit.host_name.c_str(),
                server_info_text(info).c_str(), ready.text.c_str());
  }
  return ec::kOk;
}

int run_wait_ready(const std::string& target_text, const Options& options) {
  const auto target = parse_target(target_text);
  // Host names are refused, and so is an unparsable target, with the same message, because
  // matching is done on the announcement's MAC or address.
  if (!target || target->kind == Target::Kind::kHostName) {
    return fail(ec::kBadArguments,
                "wait-ready takes a MAC address or an IPv4 address (the announcement carries "
                "no host name): " +
                    target_text);
  }
  std::string error;
  auto link = link_open(options.interface, error);
  if (!link) {
    return fail(ec::kNetwork, error);
  }
  const Seconds wait = timeout_or(options, kReadyWait);
  Progress progress("waiting for " + target_text + " to announce itself");
  // Exactly one of mac and address is set, following the target's kind; the other stays empty for
  // wait_announcement.
  std::optional<Address> mac;
  std::optional<Ipv4> address;
  if (target->kind == Target::Kind::kMac) {
    mac = target->mac;
  } else {
    address = target->ip;
  }
  // after(wait) turns the wait into a deadline, and the link is closed before the result is
  // examined.
  const auto unit = wait_announcement(*link, mac, address, after(wait), &progress, error);
  link_close(*link);
  if (!unit) {
    // An empty error text means the deadline passed without a matching announcement; any other
    // text means a link failure. The two give different exit statuses.
    return error.empty()
               ? fail(ec::kNoAnswer, target_text + " did not announce itself within " +
                                         std::to_string(static_cast<long>(wait.count())) + " s")
               : fail(ec::kNetwork, error);
  }
  // The duration printed is the progress display's elapsed time, rounded to whole seconds.
  std::printf("%s is ready at %s after %.0f s\n", mac_text(unit->mac).c_str(),
              ipv4_text(unit->address).c_str(), progress.elapsed());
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
    // There is no deadline: the loop ends only when receiving fails or yields anything but a
    // datagram. The link is then closed and a network failure is returned.
    if (link_receive(*link, std::nullopt, received, error) != ReceiveStatus::kDatagram) {
      link_close(*link);
      return fail(ec::kNetwork, error);
    }
    Datagram d = decode_datagram(received.bytes, Key{});
    // Keyed replies are scrambled with their requester's key, which this PC does not hold.
    const bool readable = cells_fill_payload(d);
    // Unreadable cells are dropped so that neither output shows them; the JSON marks such a
    // datagram as scrambled instead.
    if (!readable) {
      d.cells.clear();
    }
    // HH:MM:SS and its terminating NUL take nine characters of the sixteen-byte buffer.
    // localtime_r fills the local struct rather than shared storage.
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
    // Flushed after each datagram so that a pipe or a file sees every line as it arrives.
    std::fflush(stdout);
  }
}

int run_decode(const std::string& hex, const std::string& key_hex, const Options& options) {
  // from_hex yields nothing for text that is not hexadecimal, which is reported before any key is
  // looked at.
  const auto bytes = from_hex(hex);
  if (!bytes) {
    return fail(ec::kBadArguments, "not a hexadecimal datagram");
  }
  Key key{};
  if (!key_hex.empty()) {
    const auto key_bytes = from_hex(key_hex);
    // A given --key must be exactly as long as Key, and it takes precedence over the key field in
    // the datagram's header.
    if (!key_bytes || key_bytes->size() != key.size()) {
      return fail(ec::kBadArguments, "--key takes 8 bytes in hexadecimal");
    }
    std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  } else if (bytes->size() >= protocol::kHeaderSize) {
    // A request carries its key in its header; a reply's key field is zero.
    key = protocol::decode_header(*bytes).key;
  }
  // Without --key, a datagram too short for a header is decoded with the default-constructed key.
  const Datagram d = decode_datagram(*bytes, key);
  if (options.json) {
    std::printf("%s\n", json_line(datagram_json(d)).c_str());
  } else {
    std::printf("%s", datagram_text(d).c_str());
  }
  // The datagram is printed whatever its checksum; only the exit status shows a bad checksum.
  return d.checksum_ok ? ec::kOk : ec::kFailed;
}

int run_set_network(const std::string& target, const NetworkChange& change,
                    const Options& options) {
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  std::string error;
  // The plan and its encoding into cells can each refuse the change; either refusal is reported as
  // bad arguments before anything is sent.
  const auto settings = plan_network(change, session.unit, session.everyone, error);
  if (!settings) {
    return fail(ec::kBadArguments, error);
  }
  const auto cells = network_cells(*settings, error);
  if (!cells) {
    return fail(ec::kBadArguments, error);
  }
  // Network settings get the longer network wait, because the appliance blocks while it
  // reconfigures; no progress display is shown.
  const auto reply = send_setup(session, options, *cells, kNetworkWait, "network settings", false);
  if (!reply) {
    return session.status;
  }
  const Outcome outcome = setup_outcome(*reply);
  if (outcome != Outcome::kDone) {
    std::printf("network settings: %s\n", outcome_text(outcome));
    return ec::kFailed;
  }
  // The appliance answers success whatever its commands did: its next discovery reply shows
  // what it really has now.
  const Address mac = session.mac;
  // The rediscovery runs on the session's link with a fixed discovery wait, not --timeout, and its
  // filter keeps only the same MAC; find_if then picks that reply out of the result.
  const auto now_found = discover(
      session.link, Seconds(kDiscoveryWait), [&](const Appliance& a) { return a.mac == mac; },
      error);
  const auto it = std::find_if(now_found.begin(), now_found.end(),
                               [&](const Appliance& a) { return a.mac == mac; });
  if (it == now_found.end()) {
    std::printf(
        "network settings: %s answered success, but answers no discovery since; check the "
        "settings on its console\n",
        mac_text(mac).c_str());
    return ec::kFailed;
  }
  std::string differs;
  // Only the first difference is reported, in this order: address and netmask, then gateway, then
  // DNS. The gateway is compared only when one was planned, and DNS only when the planned list is
  // not empty.
  if (it->address != settings->address || it->netmask != settings->netmask) {
    differs = "address " + ipv4_text(it->address) + " netmask " + ipv4_text(it->netmask);
  } else if (settings->gateway && it->gateway != *settings->gateway) {
    differs = "gateway " + ipv4_text(it->gateway);
  } else if (!settings->dns.empty() && it->dns != settings->dns) {
    differs = "DNS " + dns_list(it->dns);
  }
  if (!differs.empty()) {
    std::printf("network settings: %s answered success, but its discovery reply shows %s\n",
                mac_text(mac).c_str(), differs.c_str());
    return ec::kFailed;
  }
  // The closing remark depends on settings->now: settings applied at once and lost on reboot, or
  // saved.
  std::printf("network settings: done; %s is now %s netmask %s, gateway %s, DNS %s%s\n",
              mac_text(session.mac).c_str(), ipv4_text(settings->address).c_str(),
              ipv4_text(settings->netmask).c_str(),
              settings->gateway ? ipv4_text(*settings->gateway).c_str() : "none",
              dns_list(settings->dns).c_str(),
              settings->now ? " (applied at once, not saved: a reboot restores the saved ones)"
                            : " (saved)");
  return ec::kOk;
}

int run_set_time(const std::string& target, const std::string& when,
                 const ServiceSwitches& switches, const Options& options) {
  DateTime time;
  // An empty `when` counts as "now". tm_year counts from 1900 and tm_mon from 0, hence the
  // corrections.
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
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  const auto reply =
      send_setup(session, options, time_cells(time, switches), kReplyWait, "time", false);
  if (!reply) {
    return session.status;
  }
  const Outcome outcome = setup_outcome(*reply);
  // Success needs both a done outcome and the time-set cell equal to 1. A reply without that cell
  // counts as 0, so it is a failure, printed as "failed".
  if (outcome != Outcome::kDone ||
      cell_byte(*reply, protocol::cells::setup_reply::kTimeSet).value_or(0) != 1) {
    std::printf("time: %s\n", outcome == Outcome::kDone ? "failed" : outcome_text(outcome));
    return ec::kFailed;
  }
  char text[32];
  // The confirmation text is built from the values sent, not from anything in the reply.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  std::printf(
      "time: done; the clock of %s was set to %s, its own local time (its hardware clock is not "
      "written, so the time lasts until it is switched off)\n",
      mac_text(session.mac).c_str(), text);
  return ec::kOk;
}

namespace {

// The appliance gives no reason for a failed RAID creation; these are the usual ones.
void raid_failure_guidance(const Session& session) {
  std::printf(
      "The appliance gives no reason. Likely causes:\n"
      "  - a data volume exists already (vesk-setup info %s shows it)\n"
      "  - the disks are not formatted yet: run format first, then create-raid\n"
      "  - a disk is missing or failed while the volume was built\n"
      "  - the post-create program is missing or did not report success in time\n"
      "In a simulation, see what the appliance ran and printed:\n"
      "  vesk-sim log nasN    vesk-sim output nasN\n",
      mac_text(session.mac).c_str());
}

}  // namespace

int run_create_raid(const std::string& target, const std::string& type, const Options& options) {
  // parse_raid_type yields 'J', '0' or '1', the characters compared below.
  const auto raid_type = parse_raid_type(type);
  if (!raid_type) {
    return fail(ec::kBadArguments, "RAID type is linear, 0 or 1: " + type);
  }
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  // What the appliance has now: it builds no second data volume, and a RAID 1 over one disk
  // is a mirror with one half missing.
  const auto info_reply = ask(session, kServerInfoExchange, {}, Seconds(kReplyWait), nullptr);
  if (!info_reply) {
    return session.status;
  }
  const ServerInfo info = server_info_from_cells(*info_reply);
  const std::string unit = mac_text(session.mac);
  if (has_data_volume(info)) {
    return fail(ec::kFailed, unit + " has a data volume already (" +
                                 raid_level_text(info.raid_level) + ", " +
                                 human_size(info.raid_blocks) +
                                 "); the appliance builds no second one. Nothing was sent");
  }
  // Nothing is sent when no disk is present; one disk is allowed for any type, with only a warning
  // for RAID 1.
  const unsigned disks = disks_present(info);
  if (disks == 0) {
    return fail(ec::kFailed, unit + " has no disk in its trays; nothing was sent");
  }
  const char* level = *raid_type == 'J' ? "linear" : *raid_type == '0' ? "RAID 0" : "RAID 1";
  if (disks == 1 && *raid_type == '1') {
    std::fprintf(stderr,
                 "vesk-setup: warning: %s has one disk only: a RAID 1 on it is degraded (a "
                 "mirror with its second half missing) until a second disk is added\n",
                 unit.c_str());
  }
  // The %s stays in the question for confirmation to fill with the MAC address; any status other
  // than ok from it is returned without sending.
  const std::string question = "Create a " + std::string(level) + " data volume on %s over " +
                               (disks == 1 ? "its one disk" : "both disks") +
                               "? The data and swap partitions of the disks are wiped.";
  if (const int status = confirmation(options, question, session.mac); status != ec::kOk) {
    return status;
  }
  // The notice is set just before the long request and cleared with an empty text right after it,
  // whatever the result.
  interrupt_notice("the RAID creation goes on on " + unit +
                   " for up to about two minutes, and it answers no request until it ends. "
                   "Check afterwards with: vesk-setup info " +
                   unit + " (or follow it with vesk-setup watch)");
  // RAID creation gets its own long wait and a progress display, because the appliance answers
  // nothing until the volume is built.
  const auto reply =
      send_setup(session, options, raid_cells(*raid_type), kRaidWait, "RAID creation", true);
  interrupt_notice({});
  if (!reply) {
    return session.status;
  }
  const Outcome outcome = setup_outcome(*reply);
  // A done outcome counts only once a fresh server information shows a data volume; both failure
  // paths print the same guidance.
  if (outcome == Outcome::kDone) {
    // The server information must show the volume too before the creation counts as done.
    const auto after_reply = ask(session, kServerInfoExchange, {}, Seconds(kReplyWait), nullptr);
    if (!after_reply) {
      return session.status;
    }
    const ServerInfo now = server_info_from_cells(*after_reply);
    if (!has_data_volume(now)) {
      std::printf("RAID creation: %s answered success, but reports no data volume\n", unit.c_str());
      raid_failure_guidance(session);
      return ec::kFailed;
    }
    std::printf("RAID creation: done; %s has a %s data volume of %s\n", unit.c_str(),
                raid_level_text(now.raid_level), human_size(now.raid_blocks).c_str());
    return ec::kOk;
  }
  std::printf("RAID creation: %s\n", outcome_text(outcome));
  raid_failure_guidance(session);
  return ec::kFailed;
}

int run_set_account(const std::string& target, const std::string& name, const Options& options) {
  std::string error;
  // The secret and the cells are checked before any network traffic, so a missing secret or a
  // refused name stops the command without contacting the appliance.
  const auto secret = read_secret(options.secret_file, "VESK_ACCOUNT_SECRET", "--secret-file",
                                  "secret", "Secret for " + name + ": ", error);
  if (!secret) {
    return fail(ec::kBadArguments, error);
  }
  const auto cells = account_cells(name, *secret, error);
  if (!cells) {
    return fail(ec::kBadArguments, error);
  }
  Session session;
  if (!open_session(target, options.interface, timeout_or(options, kDiscoveryWait), session)) {
    return session.status;
  }
  const auto reply = send_setup(session, options, *cells, kReplyWait, "account setting", false);
  if (!reply) {
    return session.status;
  }
  // Only the outcome is checked: a success still exits ok, even though the message says nothing
  // changed.
  if (setup_outcome(*reply) != Outcome::kDone) {
    std::printf("account setting: %s\n", outcome_text(setup_outcome(*reply)));
    return ec::kFailed;
  }
  std::printf(
      "account setting: %s answered success, but the appliance keeps no account texts: nothing "
      "changed on it\n",
      mac_text(session.mac).c_str());
  return ec::kOk;
}

}  // namespace vesk::setup
