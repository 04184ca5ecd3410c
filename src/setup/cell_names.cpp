// The cell tables of every datagram kind and the rendering of cell values.
#include "setup/cell_names.h"

#include <cstdio>

#include "setup/arguments.h"
#include "setup/format.h"
#include "setup/replies.h"

namespace vesk::setup {

namespace {

struct Entry {
  std::uint8_t group;
  std::uint8_t item;
  CellMeaning meaning;
};

constexpr Entry kDiscoveryReply[] = {
    {2, 0, {"model", ValueForm::kText}},
    {2, 1, {"host name", ValueForm::kText}},
    {2, 2, {"firmware", ValueForm::kText}},
    {2, 3, {"serial number", ValueForm::kText}},
    {2, 9, {"disk present", ValueForm::kNumber}},
    {1, 0, {"address mode (0 static, 1 DHCP)", ValueForm::kNumber}},
    {1, 1, {"MAC address", ValueForm::kMac}},
    {1, 2, {"IPv4 address", ValueForm::kIpv4}},
    {1, 3, {"gateway", ValueForm::kIpv4}},
    {1, 4, {"netmask", ValueForm::kIpv4}},
    {1, 5, {"broadcast address", ValueForm::kIpv4}},
    {1, 6, {"DNS servers", ValueForm::kText}},
    {1, 8, {"interface", ValueForm::kText}},
    {1, 9, {"producer", ValueForm::kText}},
    {1, 10, {"eth0 address", ValueForm::kIpv4}},
    {1, 11, {"eth0 netmask", ValueForm::kIpv4}},
};

constexpr Entry kAnnouncement[] = {
    {1, 1, {"MAC address", ValueForm::kMac}},
    {1, 2, {"IPv4 address", ValueForm::kIpv4}},
};

constexpr Entry kCredentials[] = {
    {3, 0, {"user id", ValueForm::kText}},
    {3, 1, {"password", ValueForm::kText}},
};

constexpr Entry kServerReply[] = {
    {3, 2, {"credential status", ValueForm::kNumber}},
    {0, 1, {"result", ValueForm::kNumber}},
    {4, 0, {"tray", ValueForm::kNumber}},
    {4, 1, {"disk size", ValueForm::kBlocks}},
    {4, 2, {"disk model", ValueForm::kText}},
    {4, 3, {"disk revision", ValueForm::kText}},
    {4, 4, {"tray state", ValueForm::kCharacter}},
    {5, 0, {"RAID level", ValueForm::kCharacter}},
    {5, 1, {"RAID size", ValueForm::kBlocks}},
    {5, 2, {"RAID status", ValueForm::kText}},
    {6, 0, {"FTP", ValueForm::kCharacter}},
    {7, 0, {"iTune", ValueForm::kCharacter}},
    {8, 0, {"Photo", ValueForm::kCharacter}},
    {9, 0, {"BT", ValueForm::kCharacter}},
    {1, 13, {"web port", ValueForm::kText}},
    {1, 15, {"web SSL port", ValueForm::kText}},
    {1, 14, {"web server", ValueForm::kNumber}},
    {11, 1, {"post-create program", ValueForm::kText}},
    {4, 5, {"share folder", ValueForm::kText}},
    {0, 2, {"daemon version", ValueForm::kText}},
};

constexpr Entry kSetupCommand[] = {
    {0, 0, {"sub-function", ValueForm::kNumber}},
    {1, 0, {"address mode (0 static, 1 DHCP)", ValueForm::kNumber}},
    {1, 2, {"IPv4 address", ValueForm::kIpv4}},
    {1, 3, {"gateway", ValueForm::kIpv4}},
    {1, 4, {"netmask", ValueForm::kIpv4}},
    {1, 6, {"DNS servers", ValueForm::kText}},
    {2, 1, {"host name", ValueForm::kText}},
    {2, 5, {"date and time", ValueForm::kDateTime}},
    {6, 0, {"FTP switch", ValueForm::kNumber}},
    {7, 0, {"iTune switch", ValueForm::kNumber}},
    {8, 0, {"Photo switch", ValueForm::kNumber}},
    {9, 0, {"BT switch", ValueForm::kNumber}},
    {5, 0, {"RAID type", ValueForm::kCharacter}},
    {3, 2, {"first account text", ValueForm::kText}},
    {3, 3, {"second account text", ValueForm::kText}},
    {3, 0, {"user id", ValueForm::kText}},
    {3, 1, {"password", ValueForm::kText}},
};

constexpr Entry kSetupReply[] = {
    {2, 5, {"time set", ValueForm::kNumber}},
    {5, 0, {"RAID created", ValueForm::kNumber}},
    {3, 2, {"credential status", ValueForm::kNumber}},
    {0, 1, {"result", ValueForm::kNumber}},
};

constexpr Entry kMaintenanceRequest[] = {
    {11, 0, {"maintenance function", ValueForm::kNumber}},
    {3, 0, {"user id", ValueForm::kText}},
    {3, 1, {"password", ValueForm::kText}},
};

constexpr Entry kMaintenanceReply[] = {
    {0, 1, {"credential status", ValueForm::kNumber}},
    {11, 3, {"format (0 accepted, 1 done, 2 failed)", ValueForm::kNumber}},
    {11, 5, {"install (0 accepted, 1 done, 2 failed)", ValueForm::kNumber}},
    {11, 6, {"self-update (0 accepted, 1 done, 2 failed)", ValueForm::kNumber}},
};

constexpr Entry kFactoryRequest[] = {
    {1, 16, {"new MAC address", ValueForm::kText}},
    {3, 0, {"user id", ValueForm::kText}},
    {3, 1, {"password", ValueForm::kText}},
};

constexpr Entry kFactoryReply[] = {
    {0, 1, {"result (1 written, 2 not in factory mode)", ValueForm::kNumber}},
    {3, 2, {"credential status", ValueForm::kNumber}},
};

struct Kind {
  std::uint8_t command;
  std::uint8_t subcode;
  const char* name;
  std::span<const Entry> cells;
};

constexpr Kind kKinds[] = {
    {1, 1, "discovery request", {}},
    {1, 2, "discovery reply", kDiscoveryReply},
    {1, 7, "announcement", kAnnouncement},
    {2, 1, "server information request", kCredentials},
    {2, 2, "server information reply", kServerReply},
    {2, 3, "setup command", kSetupCommand},
    {2, 4, "setup reply", kSetupReply},
    {5, 1, "maintenance request", kMaintenanceRequest},
    {5, 2, "maintenance reply", kMaintenanceReply},
    {6, 1, "factory MAC request", kFactoryRequest},
    {6, 2, "factory MAC reply", kFactoryReply},
};

const Kind* find_kind(std::uint8_t command, std::uint8_t subcode) {
  for (const Kind& kind : kKinds) {
    if (kind.command == command && kind.subcode == subcode) {
      return &kind;
    }
  }
  return nullptr;
}

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + text + "'" at -O3.
std::string quoted(char mark, const std::string& text) {
  std::string out(1, mark);
  out += text;
  out += mark;
  return out;
}

std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

}  // namespace

CellMeaning describe_cell(std::uint8_t command, std::uint8_t subcode, std::uint8_t group,
                          std::uint8_t item) {
  if (const Kind* kind = find_kind(command, subcode)) {
    for (const Entry& entry : kind->cells) {
      if (entry.group == group && entry.item == item) {
        return entry.meaning;
      }
    }
  }
  return {"unknown", ValueForm::kRaw};
}

const char* datagram_kind_name(std::uint8_t command, std::uint8_t subcode) {
  const Kind* kind = find_kind(command, subcode);
  return kind == nullptr ? "unknown" : kind->name;
}

std::string escape_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    switch (b) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          text += static_cast<char>(b);
        } else {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
          text += escaped;
        }
    }
  }
  return text;
}

std::string trim_right(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::string format_value(ValueForm form, std::span<const std::uint8_t> value) {
  char text[64];
  switch (form) {
    case ValueForm::kText:
      return quoted('"', escape_text(value));
    case ValueForm::kNumber:
      if (value.size() == 1) {
        return std::to_string(value[0]);
      }
      break;
    case ValueForm::kCharacter:
      if (value.size() == 1) {
        return quoted('\'', escape_text(value));
      }
      break;
    case ValueForm::kIpv4:
      if (value.size() == 4) {
        return ipv4_text({value[0], value[1], value[2], value[3]});
      }
      break;
    case ValueForm::kMac:
      if (value.size() == 6) {
        return mac_text({value[0], value[1], value[2], value[3], value[4], value[5]});
      }
      break;
    case ValueForm::kBlocks:
      if (value.size() == 4 || value.size() == 8) {
        const std::uint64_t blocks = load_le(value);
        return std::to_string(blocks) + " blocks (" + human_size(blocks) + ")";
      }
      break;
    case ValueForm::kDateTime:
      if (value.size() == 8) {
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                      static_cast<unsigned>(value[0] | (value[1] << 8)), value[2], value[3],
                      value[4], value[5], value[6]);
        return text;
      }
      break;
    case ValueForm::kRaw:
      break;
  }
  return value.empty() ? "(empty)" : to_hex(value);
}

}  // namespace vesk::setup
