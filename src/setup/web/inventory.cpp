// The list of appliances heard, its JSON and its CSV.
#include "setup/web/inventory.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

#include "setup/output.h"

namespace vesk::setup::web {

namespace {

// Two senders with one MAC address within this time are two appliances.
constexpr std::int64_t kSenderWindowMs = 30'000;
// After stale senders are dropped, each entry keeps at most this many of the most recent ones.
constexpr std::size_t kSendersKept = 8;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Formats whole seconds in UTC as ISO 8601 with a trailing Z; the milliseconds are dropped.
std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Strings come out unquoted and null comes out empty. Anything else is compact JSON with invalid
// UTF-8 replaced instead of thrown, so the number 3 gives "3".
std::string text_of(const nlohmann::json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_null()) {
    return "";
  }
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Wall-clock milliseconds since the epoch; last_seen, info_time and the sender times all use it.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string csv_field(const std::string& text) {
  return setup::csv_field(text, CsvQuotes::kAlways);
}

// Entries are keyed by MAC, so a repeated reply overwrites the stored appliance and source.
// heard_order rises with every note, so when a new MAC arrives at the limit, the entry least
// recently heard is evicted.
nlohmann::json Inventory::note(const Appliance& appliance, const Ipv4& source,
                               const std::string& heard, bool& is_new) {
  std::lock_guard lock(mutex_);
  const std::int64_t now = now_ms();
  is_new = entries_.find(appliance.mac) == entries_.end();
  if (is_new && entries_.size() >= limit_) {
    const auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.heard_order < b.second.heard_order; });
    entries_.erase(oldest);
  }
  InventoryEntry& entry = entries_[appliance.mac];
  entry.appliance = appliance;
  entry.source = source;
  entry.last_seen = now;
  entry.heard_order = ++heard_count_;
  entry.heard = heard;
  entry.senders[source] = now;
  std::erase_if(entry.senders, [&](const auto& s) { return now - s.second > kSenderWindowMs; });
  // Above the cap, the senders heard longest ago are removed first.
  while (entry.senders.size() > kSendersKept) {
    entry.senders.erase(
        std::min_element(entry.senders.begin(), entry.senders.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  return entry_json(entry);
}

// An unknown MAC returns JSON null and creates no entry. Success clears any earlier error.
nlohmann::json Inventory::note_info(const Address& mac, const nlohmann::json& info) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(mac);
  if (it == entries_.end()) {
    return nullptr;
  }
  it->second.info = info;
  it->second.info_error.clear();
  it->second.info_time = now_ms();
  return entry_json(it->second);
}

nlohmann::json Inventory::note_info_error(const Address& mac, const std::string& error) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(mac);
  if (it == entries_.end()) {
    return nullptr;
  }
  // The error leaves the stored info as it was and only updates the time.
  it->second.info_error = error;
  it->second.info_time = now_ms();
  return entry_json(it->second);
}

// Every caller in this file holds mutex_. The shared flags compare against all other entries at
// the time of the call, so list() does quadratic work in the number of entries.
nlohmann::json Inventory::entry_json(const InventoryEntry& entry) const {
  nlohmann::json j = appliance_json(entry.appliance);
  j["source"] = ipv4_text(entry.source);
  j["last_seen"] = entry.last_seen;
  j["heard"] = entry.heard;
  j["info"] = entry.info ? *entry.info : nlohmann::json(nullptr);
  j["info_error"] = entry.info_error;
  j["info_time"] = entry.info_time;
  // What this appliance shares with another: the same MAC address from two senders, or the
  // same address or host name as another appliance. Such a target is ambiguous.
  nlohmann::json shared = nlohmann::json::array();
  if (entry.senders.size() > 1) {
    shared.push_back("mac");
  }
  // Host names compare without regard to case, and an empty name never counts as shared. Addresses
  // are compared for every entry.
  const std::string name = lower(entry.appliance.host_name);
  bool same_address = false, same_name = false;
  for (const auto& [mac, other] : entries_) {
    if (mac == entry.appliance.mac) {
      continue;
    }
    same_address |= other.appliance.address == entry.appliance.address;
    same_name |= !name.empty() && lower(other.appliance.host_name) == name;
  }
  if (same_address) {
    shared.push_back("address");
  }
  if (same_name) {
    shared.push_back("host_name");
  }
  j["shared"] = shared;
  return j;
}

nlohmann::json Inventory::list() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [mac, entry] : entries_) {
    list.push_back(entry_json(entry));
  }
  return list;
}

std::optional<nlohmann::json> Inventory::one(const Address& mac) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(mac);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  return entry_json(it->second);
}

std::optional<std::string> Inventory::host_name(const Address& mac) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(mac);
  if (it == entries_.end()) {
    return std::nullopt;
  }
  return it->second.appliance.host_name;
}

std::string Inventory::csv() const {
  static constexpr const char* kColumns[] = {
      "mac",   "address",    "netmask",   "gateway",      "mode",    "host_name",
      "model", "firmware",   "serial",    "disk_present", "dns",     "producer",
      "trays", "raid_level", "raid_size", "raid_status",  "version", "last_seen"};
  // The header line quotes only where needed, while data rows quote every field. The header is
  // built before the lock is taken.
  std::string out = csv_line({std::begin(kColumns), std::end(kColumns)}, CsvQuotes::kWhenNeeded);
  std::lock_guard lock(mutex_);
  for (const auto& [mac, entry] : entries_) {
    const Appliance& a = entry.appliance;
    const std::string dns = join(a.dns, " ");
    std::string trays, level, size, status, version;
    if (entry.info && entry.info->is_object()) {
      const nlohmann::json& info = *entry.info;
      // Each object tray yields "tray: state", plus " size model" when blocks is an unsigned
      // number above zero. Trays are joined with "; ", giving for example "1: ok 2 TB X; 2:
      // empty".
      for (const auto& tray : info.value("trays", nlohmann::json::array())) {
        if (!tray.is_object()) {
          continue;
        }
        trays += (trays.empty() ? "" : "; ") + text_of(tray.value("tray", nlohmann::json())) +
                 ": " + text_of(tray.value("state", nlohmann::json()));
        const auto blocks = tray.value("blocks", nlohmann::json());
        if (blocks.is_number_unsigned() && blocks.get<std::uint64_t>() > 0) {
          trays += " " + text_of(tray.value("size", nlohmann::json())) + " " +
                   text_of(tray.value("model", nlohmann::json()));
        }
      }
      // value() throws on a non-object, so a raid entry of another type is replaced by an empty
      // object before it is read.
      auto raid = info.value("raid", nlohmann::json::object());
      if (!raid.is_object()) {
        raid = nlohmann::json::object();
      }
      level = text_of(raid.value("level", nlohmann::json()));
      size = text_of(raid.value("size", nlohmann::json()));
      status = text_of(raid.value("status", nlohmann::json()));
      version = text_of(info.value("version", nlohmann::json()));
    }
    // The order must match kColumns one to one; the field count equals the column count.
    const std::vector<std::string> fields = {mac_text(a.mac),
                                             ipv4_text(a.address),
                                             ipv4_text(a.netmask),
                                             ipv4_text(a.gateway),
                                             a.dhcp ? "dhcp" : "static",
                                             a.host_name,
                                             a.model,
                                             a.firmware,
                                             a.serial,
                                             a.disk_present ? "yes" : "no",
                                             dns,
                                             a.producer,
                                             trays,
                                             level,
                                             size,
                                             status,
                                             version,
                                             iso_time(entry.last_seen)};
    out += csv_line(fields, CsvQuotes::kAlways);
  }
  return out;
}

}  // namespace vesk::setup::web
