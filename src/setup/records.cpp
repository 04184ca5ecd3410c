// Reading reply cells into records and outcomes.
#include "setup/records.h"

#include "setup/cell_names.h"

namespace vesk::setup {

namespace {

namespace discovery = protocol::cells::discovery_reply;
namespace server_info = protocol::cells::server_info_reply;

// A missing cell gives an empty text. A present one becomes a string of its bytes, passed through
// trim_right.
std::string cell_text(const std::vector<Cell>& cells, const protocol::CellId& id) {
  const Cell* cell = find_cell(cells, id);
  if (cell == nullptr) {
    return {};
  }
  return trim_right(std::string(cell->value.begin(), cell->value.end()));
}

// A 4-byte address cell; zeros when the cell is missing or of another size.
Ipv4 cell_ipv4(const std::vector<Cell>& cells, const protocol::CellId& id) {
  const Cell* cell = find_cell(cells, id);
  if (cell == nullptr || cell->value.size() != 4) {
    return {};
  }
  return {cell->value[0], cell->value[1], cell->value[2], cell->value[3]};
}

// The value is little-endian: the loop runs from the last counted byte down to the first, so
// {0x00, 0x10, 0x00, 0x00} gives 0x1000, which is 4096 blocks. An empty value gives 0.
std::uint64_t le_number(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  // At most 8 bytes count: a longer value could not be a block count.
  for (std::size_t i = bytes.size() < 8 ? bytes.size() : 8; i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// CR and LF both end a server name and empty runs are skipped, so "a\r\n\r\nb" gives {"a", "b"}.
// An empty text gives no servers.
std::vector<std::string> split_dns(const std::string& text) {
  std::vector<std::string> servers;
  std::string current;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!current.empty()) {
        servers.push_back(current);
      }
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    servers.push_back(current);
  }
  return servers;
}

// '?' stands for an empty cell, and the text and JSON forms show it as unknown.
char first_char(const Cell& cell) {
  return cell.value.empty() ? '?' : static_cast<char>(cell.value[0]);
}

}  // namespace

// Without a MAC cell of exactly 6 bytes the reply yields no appliance. Any other cell may be
// missing: addresses then read as zeros and texts as empty, and a missing mode or disk byte reads
// as static and no disk.
std::optional<Appliance> appliance_from_cells(const std::vector<Cell>& cells) {
  const Cell* mac = find_cell(cells, discovery::kMac);
  if (mac == nullptr || mac->value.size() != 6) {
    return std::nullopt;
  }
  Appliance a;
  std::copy(mac->value.begin(), mac->value.end(), a.mac.begin());
  a.address = cell_ipv4(cells, discovery::kIpv4);
  a.gateway = cell_ipv4(cells, discovery::kGateway);
  a.netmask = cell_ipv4(cells, discovery::kNetmask);
  a.broadcast = cell_ipv4(cells, discovery::kBroadcast);
  a.dhcp = cell_byte(cells, discovery::kAddressMode).value_or(0) != 0;
  a.model = cell_text(cells, discovery::kModel);
  a.host_name = cell_text(cells, discovery::kHostName);
  a.firmware = cell_text(cells, discovery::kFirmware);
  a.serial = cell_text(cells, discovery::kSerialNumber);
  a.disk_present = cell_byte(cells, discovery::kDiskPresent).value_or(0) != 0;
  a.dns = split_dns(cell_text(cells, discovery::kDnsServers));
  a.interface = cell_text(cells, discovery::kInterface);
  a.producer = cell_text(cells, discovery::kProducer);
  return a;
}

// Cells are read in reply order, and that order carries the structure. Each tray cell starts a new
// Tray, and the disk size, model, revision and state cells after it fill the last one started. A
// later cell for the same value overwrites the earlier one, and cells of other ids are ignored.
ServerInfo server_info_from_cells(const std::vector<Cell>& cells) {
  ServerInfo info;
  for (const Cell& cell : cells) {
    const std::string text = trim_right(std::string(cell.value.begin(), cell.value.end()));
    if (server_info::kTray.is(cell.group, cell.item)) {
      info.trays.push_back(Tray{});
      // The tray number is the first byte of the cell, or 0 when the cell is empty.
      info.trays.back().number = cell.value.empty() ? 0 : cell.value[0];
      continue;
    }
    const auto is = [&cell](const protocol::CellId& id) { return id.is(cell.group, cell.item); };
    if (is(server_info::kDiskSize) || is(server_info::kDiskModel) ||
        is(server_info::kDiskRevision) || is(server_info::kTrayState)) {
      if (info.trays.empty()) {
        continue;  // a tray cell before any tray number belongs to no tray
      }
      Tray& tray = info.trays.back();
      if (is(server_info::kDiskSize)) {
        tray.blocks = le_number(cell.value);
      } else if (is(server_info::kDiskModel)) {
        tray.model = text;
      } else if (is(server_info::kDiskRevision)) {
        tray.revision = text;
      } else {
        tray.state = first_char(cell);
      }
    } else if (is(server_info::kRaidLevel)) {
      info.raid_level = first_char(cell);
    } else if (is(server_info::kRaidSize)) {
      info.raid_blocks = le_number(cell.value);
    } else if (is(server_info::kRaidStatus)) {
      info.raid_status = text;
    } else if (is(server_info::kFtp)) {
      info.ftp = first_char(cell);
    } else if (is(server_info::kItune)) {
      info.itune = first_char(cell);
    } else if (is(server_info::kPhoto)) {
      info.photo = first_char(cell);
    } else if (is(server_info::kBt)) {
      info.bt = first_char(cell);
    } else if (is(server_info::kWebPort)) {
      info.web_port = text;
    } else if (is(server_info::kWebSslPort)) {
      info.web_ssl_port = text;
    } else if (is(server_info::kWebServer)) {
      // An empty web server cell leaves web_enabled unset, which the reports show as unknown. Any
      // nonzero first byte means on.
      if (!cell.value.empty()) {
        info.web_enabled = cell.value[0] != 0;
      }
    } else if (is(server_info::kPostCreate)) {
      // Only the text "1", after trimming, counts as installed.
      info.post_create = text == "1";
    } else if (is(server_info::kShareFolder)) {
      info.share_folder = text;
    } else if (is(server_info::kDaemonVersion)) {
      info.version = text;
    }
  }
  return info;
}

// A data volume is judged by the RAID size alone: any nonzero block count.
bool has_data_volume(const ServerInfo& info) {
  return info.raid_blocks > 0;
}

// Only trays 1 and 2 count. Any state other than '0' counts as a disk, including the '?' from an
// empty state cell.
unsigned disks_present(const ServerInfo& info) {
  unsigned count = 0;
  for (const Tray& tray : info.trays) {
    if (tray.number >= 1 && tray.number <= 2 && tray.state != '0') {
      ++count;
    }
  }
  return count;
}

// The data volume is checked first, so a reported volume means ready even when no tray lists a
// disk.
Readiness readiness(const ServerInfo& info) {
  if (has_data_volume(info)) {
    return {true, "ready to use: the data volume is there"};
  }
  if (disks_present(info) == 0) {
    return {false, "not ready: no disk in the trays"};
  }
  // A format wipes the data volume, so a first set-up formats first and then creates it.
  return {false,
          "not ready: no data volume yet; a first set-up runs format, then create-raid "
          "(format wipes any data volume, so never the other way round)"};
}

const char* tray_state_text(char state) {
  switch (state) {
    case '0':
      return "empty";
    case '1':
      return "not listed";
    case '2':
      return "ready";
    case '3':
      return "flash mode";
    default:
      return "unknown";
  }
}

const char* raid_level_text(char level) {
  switch (level) {
    case 'J':
      return "linear";
    case '0':
      return "RAID 0";
    case '1':
      return "RAID 1";
    case '5':
      return "RAID 5";
    case 'N':
      return "none";
    default:
      return "unknown";
  }
}

const char* outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAccepted:
      return "accepted";
    case Outcome::kDone:
      return "done";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kRefused:
      return "credentials refused";
    case Outcome::kNotFactoryMode:
      return "not in factory mode";
    case Outcome::kMalformed:
      return "malformed reply";
  }
  return "unknown";
}

// A missing result cell means malformed. A result of 1 means done, and any other value means
// failed.
Outcome setup_outcome(const std::vector<Cell>& cells) {
  const auto result = cell_byte(cells, protocol::cells::setup_reply::kResult);
  if (!result) {
    return Outcome::kMalformed;
  }
  return *result == 1 ? Outcome::kDone : Outcome::kFailed;
}

// The credential status is read first, so 0 means refused even when the result cell is missing.
// The result then maps 0, 1 and 2 to accepted, done and failed, and any other value to malformed.
Outcome maintenance_outcome(const std::vector<Cell>& cells, const protocol::CellId& result_cell) {
  const auto credentials = cell_byte(cells, protocol::cells::maintenance_reply::kCredentialStatus);
  if (!credentials) {
    return Outcome::kMalformed;
  }
  if (*credentials == 0) {
    return Outcome::kRefused;
  }
  const auto result = cell_byte(cells, result_cell);
  if (!result) {
    return Outcome::kMalformed;
  }
  switch (*result) {
    case 0:
      return Outcome::kAccepted;
    case 1:
      return Outcome::kDone;
    case 2:
      return Outcome::kFailed;
    default:
      return Outcome::kMalformed;
  }
}

// Unlike maintenance_outcome, both cells must be present before either is judged, so a refusal
// without a result cell is malformed. A result of 1 is done, 2 is not factory mode, and any other
// value is failed rather than malformed.
Outcome factory_mac_outcome(const std::vector<Cell>& cells) {
  const auto credentials = cell_byte(cells, protocol::cells::factory_mac_reply::kCredentialStatus);
  const auto result = cell_byte(cells, protocol::cells::factory_mac_reply::kResult);
  if (!credentials || !result) {
    return Outcome::kMalformed;
  }
  if (*credentials == 0) {
    return Outcome::kRefused;
  }
  switch (*result) {
    case 1:
      return Outcome::kDone;
    case 2:
      return Outcome::kNotFactoryMode;
    default:
      return Outcome::kFailed;
  }
}

}  // namespace vesk::setup
