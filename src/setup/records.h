// The replies of the appliance read into records: one appliance from a discovery reply or an
// announcement, its storage and services from a server information reply, and the outcome of
// setup, maintenance and factory MAC replies. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup/arguments.h"
#include "setup/replies.h"

namespace vesk::setup {

struct Appliance {
  Address mac{};
  Ipv4 address{};
  Ipv4 netmask{};
  Ipv4 gateway{};
  Ipv4 broadcast{};
  bool dhcp = false;
  std::string host_name, model, firmware, serial, interface, producer;
  std::vector<std::string> dns;
  bool disk_present = false;
  Ipv4 source{};  // the address its reply came from (set by the discovery, not from a cell)
};

// From a discovery reply's cells (texts without their trailing line ends); null without a MAC.
std::optional<Appliance> appliance_from_cells(const std::vector<Cell>& cells);

struct Tray {
  unsigned number = 0;
  std::uint64_t blocks = 0;  // 1024-byte blocks
  std::string model, revision;
  char state = '0';  // '0' empty, '1' not listed, '2' ready, '3' flash mode
};

struct ServerInfo {
  std::vector<Tray> trays;
  char raid_level = 'N';  // 'J' linear, '0', '1', '5', 'N' none
  std::uint64_t raid_blocks = 0;
  std::optional<std::string> raid_status;
  // Service switches as the appliance gives them: the characters '0' and '1'.
  char ftp = '?', itune = '?', photo = '?', bt = '?';
  std::string web_port, web_ssl_port;
  std::optional<bool> web_enabled;
  bool post_create = false;
  std::string share_folder;
  std::string version;
};

// From a server information reply's cells, walked in order: each (4,0) opens a tray.
ServerInfo server_info_from_cells(const std::vector<Cell>& cells);

// True when the data volume md0 exists (its size is above 0).
bool has_data_volume(const ServerInfo& info);
// The disks in the two trays of the appliance (trays whose state is not '0', empty).
unsigned disks_present(const ServerInfo& info);
// Whether the appliance is ready to store files and, when it is not, what it needs next.
struct Readiness {
  bool ready = false;
  std::string text;
};
Readiness readiness(const ServerInfo& info);

// Words for the coded values.
const char* tray_state_text(char state);
const char* raid_level_text(char level);

// How a setup, maintenance or factory MAC reply ended.
enum class Outcome { kAccepted, kDone, kFailed, kRefused, kNotFactoryMode, kMalformed };
const char* outcome_text(Outcome outcome);

// Setup reply: (0,1) 1 success, 0 failure.
Outcome setup_outcome(const std::vector<Cell>& cells);
// Maintenance reply: (0,1) 0 credentials refused; then the function's cell (11,3), (11,5) or
// (11,6): 0 accepted, 1 done, 2 failed.
Outcome maintenance_outcome(const std::vector<Cell>& cells, const protocol::CellId& result_cell);
// Factory MAC reply: (3,2) 0 credentials refused; (0,1) 1 written and confirmed, 2 not in
// factory mode, 0 not confirmed (or no MAC cell).
Outcome factory_mac_outcome(const std::vector<Cell>& cells);

}  // namespace vesk::setup
