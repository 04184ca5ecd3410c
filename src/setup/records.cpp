// Reading reply cells into records and outcomes.
#include "setup/records.h"

#include "setup/cell_names.h"

namespace vesk::setup {

namespace {

std::string cell_text(const std::vector<Cell>& cells, std::uint8_t group, std::uint8_t item) {
  const Cell* cell = find_cell(cells, group, item);
  if (cell == nullptr) {
    return {};
  }
  return trim_right(std::string(cell->value.begin(), cell->value.end()));
}

// A 4-byte address cell; zeros when the cell is missing or of another size.
Ipv4 cell_ipv4(const std::vector<Cell>& cells, std::uint8_t group, std::uint8_t item) {
  const Cell* cell = find_cell(cells, group, item);
  if (cell == nullptr || cell->value.size() != 4) {
    return {};
  }
  return {cell->value[0], cell->value[1], cell->value[2], cell->value[3]};
}

std::uint64_t le_number(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  // At most 8 bytes count: a longer value could not be a block count.
  for (std::size_t i = bytes.size() < 8 ? bytes.size() : 8; i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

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

char first_char(const Cell& cell) {
  return cell.value.empty() ? '?' : static_cast<char>(cell.value[0]);
}

}  // namespace

std::optional<Appliance> appliance_from_cells(const std::vector<Cell>& cells) {
  const Cell* mac = find_cell(cells, 1, 1);
  if (mac == nullptr || mac->value.size() != 6) {
    return std::nullopt;
  }
  Appliance a;
  std::copy(mac->value.begin(), mac->value.end(), a.mac.begin());
  a.address = cell_ipv4(cells, 1, 2);
  a.gateway = cell_ipv4(cells, 1, 3);
  a.netmask = cell_ipv4(cells, 1, 4);
  a.broadcast = cell_ipv4(cells, 1, 5);
  a.dhcp = cell_byte(cells, 1, 0).value_or(0) != 0;
  a.model = cell_text(cells, 2, 0);
  a.host_name = cell_text(cells, 2, 1);
  a.firmware = cell_text(cells, 2, 2);
  a.serial = cell_text(cells, 2, 3);
  a.disk_present = cell_byte(cells, 2, 9).value_or(0) != 0;
  a.dns = split_dns(cell_text(cells, 1, 6));
  a.interface = cell_text(cells, 1, 8);
  a.producer = cell_text(cells, 1, 9);
  return a;
}

ServerInfo server_info_from_cells(const std::vector<Cell>& cells) {
  ServerInfo info;
  for (const Cell& cell : cells) {
    const std::string text = trim_right(std::string(cell.value.begin(), cell.value.end()));
    if (cell.group == 4 && cell.item == 0) {
      info.trays.push_back(Tray{});
      info.trays.back().number = cell.value.empty() ? 0 : cell.value[0];
      continue;
    }
    if (cell.group == 4 && cell.item >= 1 && cell.item <= 4) {
      if (info.trays.empty()) {
        continue;  // a tray cell before any tray number belongs to no tray
      }
      Tray& tray = info.trays.back();
      if (cell.item == 1) {
        tray.blocks = le_number(cell.value);
      } else if (cell.item == 2) {
        tray.model = text;
      } else if (cell.item == 3) {
        tray.revision = text;
      } else {
        tray.state = first_char(cell);
      }
      continue;
    }
    const int tag = cell.group * 256 + cell.item;
    switch (tag) {
      case 5 * 256 + 0:
        info.raid_level = first_char(cell);
        break;
      case 5 * 256 + 1:
        info.raid_blocks = le_number(cell.value);
        break;
      case 5 * 256 + 2:
        info.raid_status = text;
        break;
      case 6 * 256:
        info.ftp = first_char(cell);
        break;
      case 7 * 256:
        info.itune = first_char(cell);
        break;
      case 8 * 256:
        info.photo = first_char(cell);
        break;
      case 9 * 256:
        info.bt = first_char(cell);
        break;
      case 1 * 256 + 13:
        info.web_port = text;
        break;
      case 1 * 256 + 15:
        info.web_ssl_port = text;
        break;
      case 1 * 256 + 14:
        if (!cell.value.empty()) {
          info.web_enabled = cell.value[0] != 0;
        }
        break;
      case 11 * 256 + 1:
        info.post_create = text == "1";
        break;
      case 4 * 256 + 5:
        info.share_folder = text;
        break;
      case 0 * 256 + 2:
        info.version = text;
        break;
      default:
        break;
    }
  }
  return info;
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

Outcome setup_outcome(const std::vector<Cell>& cells) {
  const auto result = cell_byte(cells, 0, 1);
  if (!result) {
    return Outcome::kMalformed;
  }
  return *result == 1 ? Outcome::kDone : Outcome::kFailed;
}

Outcome maintenance_outcome(const std::vector<Cell>& cells, std::uint8_t result_item) {
  const auto credentials = cell_byte(cells, 0, 1);
  if (!credentials) {
    return Outcome::kMalformed;
  }
  if (*credentials == 0) {
    return Outcome::kRefused;
  }
  const auto result = cell_byte(cells, 11, result_item);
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

Outcome factory_mac_outcome(const std::vector<Cell>& cells) {
  const auto credentials = cell_byte(cells, 3, 2);
  const auto result = cell_byte(cells, 0, 1);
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
