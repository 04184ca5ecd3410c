// The appliances that vesk-setup serve has heard of: from its discoveries, from other PCs'
// discoveries and from start-up announcements, each with the time it was last heard and, once
// fetched, its server information. One record per MAC address; shared between the threads of
// the server, so every member takes the lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "setup/records.h"

namespace vesk::setup::web {

// Milliseconds since the epoch, the time base of every record and event.
std::int64_t now_ms();

struct InventoryEntry {
  Appliance appliance;
  Ipv4 source{};                       // the sender of the datagram last heard
  std::int64_t last_seen = 0;          // ms since the epoch
  std::uint64_t heard_order = 0;       // rises with every datagram heard: the oldest goes first
  std::string heard;                   // "announcement" or "discovery"
  std::optional<nlohmann::json> info;  // as `vesk-setup info --json` gives it
  std::string info_error;              // why the last fetch gave nothing
  std::int64_t info_time = 0;
  // Distinct senders heard with this MAC address lately: two at once are two appliances that
  // claim one address.
  std::map<Ipv4, std::int64_t> senders;
};

class Inventory {
 public:
  // Keeps at most `limit` appliances; the one heard longest ago makes room for a new one.
  explicit Inventory(std::size_t limit = 1024) : limit_(limit) {}

  // Records what a discovery reply or announcement said; the record as JSON, and whether the
  // appliance is new to the list.
  nlohmann::json note(const Appliance& appliance, const Ipv4& source, const std::string& heard,
                      bool& is_new);
  nlohmann::json note_info(const Address& mac, const nlohmann::json& info);
  nlohmann::json note_info_error(const Address& mac, const std::string& error);

  nlohmann::json list() const;
  std::optional<nlohmann::json> one(const Address& mac) const;
  std::optional<std::string> host_name(const Address& mac) const;

  // The inventory for the factory line, one appliance per row.
  std::string csv() const;

 private:
  nlohmann::json entry_json(const InventoryEntry& entry) const;

  mutable std::mutex mutex_;
  std::map<Address, InventoryEntry> entries_;
  std::size_t limit_;
  std::uint64_t heard_count_ = 0;
};

// A field of the inventory's CSV, which quotes every field (setup/output.h csv_field).
std::string csv_field(const std::string& text);

}  // namespace vesk::setup::web
