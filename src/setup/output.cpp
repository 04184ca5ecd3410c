// Tables, reports and JSON of vesk-setup.
#include "setup/output.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <span>
#include <string_view>

#include "setup/cell_names.h"

namespace vesk::setup {

namespace {

// Texts from the appliance go to a terminal: control characters are shown escaped.
std::string shown(const std::string& text) {
  // The bytes reach escape_text unchanged, read as unsigned. The table and the text report use
  // this for appliance texts, while the CSV and JSON forms carry them raw.
  return escape_text(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Only '1' and '0' have a meaning. Any other character, including the '?' that records.cpp stores
// for an empty cell, reads as unknown.
const char* switch_text(char value) {
  return value == '1' ? "on" : value == '0' ? "off" : "unknown";
}

// Three states: true for '1', false for '0', and null for anything else, so an unreported switch
// differs from one that is off.
nlohmann::json switch_json(char value) {
  if (value == '0' || value == '1') {
    return value == '1';
  }
  return nullptr;
}

const char* completeness_text(Completeness completeness) {
  switch (completeness) {
    case Completeness::kComplete:
      return "complete";
    case Completeness::kShortHeader:
      return "shorter than the 20-byte header";
    case Completeness::kShortPayload:
      return "payload cut short";
    case Completeness::kNoChecksum:
      return "checksum bytes missing";
    case Completeness::kTooLong:
      return "payload length beyond 1004 bytes";
  }
  return "unknown";
}

// The RAID status line without the label it carries itself ("RAID status: healthy").
std::string raid_status_words(const std::string& status) {
  // Only the exact, case-sensitive label is removed, then any leading spaces: "RAID status:
  // healthy" gives "healthy", while "raid status: ok" is kept whole.
  static constexpr std::string_view kLabel = "RAID status:";
  std::string_view words = status;
  if (words.substr(0, kLabel.size()) == kLabel) {
    words.remove_prefix(kLabel.size());
  }
  while (!words.empty() && words.front() == ' ') {
    words.remove_prefix(1);
  }
  return std::string(words);
}

// Trays numbered up to 2 are always listed, even when empty. A higher one is listed only when its
// state is not '0' (empty).
bool shown_tray(const Tray& tray) {
  return tray.number <= 2 || tray.state != '0';
}

// A port text as a number, or null when it is none.
nlohmann::json port_json(const std::string& text) {
  // Five digits at most keep std::stoul from throwing or overflowing. The range check still turns
  // "70000" into null, and "0080" becomes 80.
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return nullptr;
  }
  const unsigned long value = std::stoul(text);
  return value <= 65535 ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

// A separator goes in only once the result is non-empty, so leading empty parts vanish: {"", "a"}
// gives "a", and {"a", "", "b"} gives "a,,b".
std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) {
      joined += separator;
    }
    joined += part;
  }
  return joined;
}

// The apostrophe goes in before the quoting test, so it sits inside any quotes: "-5" becomes '-5
// unquoted, and "=a,b" becomes "'=a,b" quoted.
std::string csv_field(const std::string& text, CsvQuotes quotes) {
  std::string field = text;
  if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                         static_cast<unsigned char>(field[0]) < 0x20)) {
    field.insert(field.begin(), '\'');
  }
  if (quotes == CsvQuotes::kWhenNeeded && field.find_first_of(",\"\r\n") == std::string::npos) {
    return field;
  }
  // Inside the quotes each quote is doubled: a"b becomes "a""b".
  std::string quoted = "\"";
  for (char c : field) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

// An empty list of fields gives just CR LF.
std::string csv_line(const std::vector<std::string>& fields, CsvQuotes quotes) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += (i == 0 ? "" : ",") + csv_field(fields[i], quotes);
  }
  return line + "\r\n";
}

namespace {

std::uint32_t address_number(const Ipv4& ip) {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) |
         ip[3];
}

// std::tolower gets each byte as unsigned char, which keeps negative values out of it. Letters
// written in multi-byte UTF-8 keep their case.
std::string folded(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

// std::stable_sort keeps equal keys in their current order, and a key that no branch matches,
// "arrival" among them, leaves the vector untouched. The projection runs on every comparison, so
// "host" folds both names each time, and "serial" compares bytes with their case kept.
void sort_appliances(std::vector<Appliance>& appliances, const std::string& key) {
  const auto by = [&](auto value_of) {
    std::stable_sort(
        appliances.begin(), appliances.end(),
        [&](const Appliance& a, const Appliance& b) { return value_of(a) < value_of(b); });
  };
  if (key == "address") {
    by([](const Appliance& a) { return address_number(a.address); });
  } else if (key == "mac") {
    by([](const Appliance& a) { return a.mac; });
  } else if (key == "host") {
    by([](const Appliance& a) { return folded(a.host_name); });
  } else if (key == "serial") {
    by([](const Appliance& a) { return a.serial; });
  }
}

// The header's 14 columns follow the order of the fields below. Texts go in raw, not escaped as in
// the table, and DNS servers are joined by spaces.
std::string appliance_csv(const std::vector<Appliance>& appliances) {
  std::string csv =
      "mac,address,netmask,gateway,broadcast,mode,host_name,model,firmware,serial,disk_present,"
      "dns,interface,producer\r\n";
  for (const Appliance& a : appliances) {
    const std::vector<std::string> fields = {mac_text(a.mac),
                                             ipv4_text(a.address),
                                             ipv4_text(a.netmask),
                                             ipv4_text(a.gateway),
                                             ipv4_text(a.broadcast),
                                             a.dhcp ? "dhcp" : "static",
                                             a.host_name,
                                             a.model,
                                             a.firmware,
                                             a.serial,
                                             a.disk_present ? "yes" : "no",
                                             join(a.dns, " "),
                                             a.interface,
                                             a.producer};
    csv += csv_line(fields, CsvQuotes::kWhenNeeded);
  }
  return csv;
}

// Blocks count as KiB, and each division by 1024 steps one unit up: 976762584 blocks become
// 953869.7 MiB, then "931.5 GiB". The loop stops at ZiB, and the largest u64 count is 16.0 ZiB.
std::string human_size(std::uint64_t blocks) {
  if (blocks == 0) {
    return "0 B";
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB"};
  // Blocks are KiB already; doubles keep every u64 count in range.
  double value = static_cast<double>(blocks);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// The header row comes first so that the widths cover the titles. Widths are byte counts taken
// after escaping, so the columns align only while each character is one byte.
std::string appliance_table(const std::vector<Appliance>& appliances) {
  std::vector<std::vector<std::string>> rows = {{"MAC", "ADDRESS", "NETMASK", "GATEWAY", "MODE",
                                                 "HOST", "MODEL", "FIRMWARE", "SERIAL", "DISK",
                                                 "DNS", "PRODUCER"}};
  for (const Appliance& a : appliances) {
    rows.push_back({mac_text(a.mac), ipv4_text(a.address), ipv4_text(a.netmask),
                    ipv4_text(a.gateway), a.dhcp ? "dhcp" : "static", shown(a.host_name),
                    shown(a.model), shown(a.firmware), shown(a.serial),
                    a.disk_present ? "yes" : "no", a.dns.empty() ? "-" : shown(join(a.dns, ",")),
                    shown(a.producer)});
  }
  std::vector<std::size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::string table;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Each cell but the last is padded to its column width plus two: a 9-byte cell in a 17-wide
      // column gets 10 spaces. The last column gets none, which leaves no trailing blanks.
      if (i + 1 < row.size()) {
        line += std::string(widths[i] - row[i].size() + 2, ' ');
      }
    }
    table += line + "\n";
  }
  return table;
}

// Texts go in raw, and bytes that are not UTF-8 are handled only when json_line dumps the value.
// The DNS servers stay a JSON array.
nlohmann::json appliance_json(const Appliance& a) {
  return {{"mac", mac_text(a.mac)},
          {"address", ipv4_text(a.address)},
          {"netmask", ipv4_text(a.netmask)},
          {"gateway", ipv4_text(a.gateway)},
          {"broadcast", ipv4_text(a.broadcast)},
          {"mode", a.dhcp ? "dhcp" : "static"},
          {"host_name", a.host_name},
          {"model", a.model},
          {"firmware", a.firmware},
          {"serial", a.serial},
          {"disk_present", a.disk_present},
          {"dns", a.dns},
          {"interface", a.interface},
          {"producer", a.producer}};
}

// Every appliance text passes through shown. An empty tray gets a short line, since it has no
// size, model or revision to report.
std::string server_info_text(const ServerInfo& info) {
  std::string text;
  for (const Tray& tray : info.trays) {
    if (!shown_tray(tray)) {
      continue;
    }
    text += "tray " + std::to_string(tray.number) + ": ";
    if (tray.state == '0') {
      text += "empty\n";
    } else {
      text += std::string(tray_state_text(tray.state)) + ", " + human_size(tray.blocks) +
              ", model " + shown(tray.model) + ", revision " + shown(tray.revision) + "\n";
    }
  }
  text += std::string("RAID: ") + raid_level_text(info.raid_level) + ", " +
          human_size(info.raid_blocks) + ", status " +
          (info.raid_status ? shown(raid_status_words(*info.raid_status)) : "unknown") + "\n";
  text += std::string("services: FTP ") + switch_text(info.ftp) + ", iTune " +
          switch_text(info.itune) + ", Photo " + switch_text(info.photo) + ", BT " +
          switch_text(info.bt) + "\n";
  // An unset web_enabled, from a web server cell that was absent or empty, reads "unknown".
  text += std::string("web server: ") +
          (!info.web_enabled   ? "unknown"
           : *info.web_enabled ? "on"
                               : "off") +
          ", port " + shown(info.web_port) + ", SSL port " + shown(info.web_ssl_port) + "\n";
  text += std::string("post-create program: ") +
          (info.post_create ? "installed" : "not installed") + "\n";
  text += "share folder: " + (info.share_folder.empty() ? "-" : shown(info.share_folder)) + "\n";
  text += "daemon version: " + shown(info.version) + "\n";
  return text;
}

// Mirrors the text report: the raw block counts sit beside their human sizes, and unknown values
// become null, ports included through port_json.
nlohmann::json server_info_json(const ServerInfo& info) {
  nlohmann::json trays = nlohmann::json::array();
  for (const Tray& tray : info.trays) {
    if (!shown_tray(tray)) {
      continue;
    }
    // An empty tray has no disk, so no model and no revision (the appliance says "0").
    const bool empty = tray.state == '0';
    trays.push_back(
        {{"tray", tray.number},
         {"state", tray_state_text(tray.state)},
         {"blocks", tray.blocks},
         {"size", human_size(tray.blocks)},
         {"model", empty ? nlohmann::json(nullptr) : nlohmann::json(tray.model)},
         {"revision", empty ? nlohmann::json(nullptr) : nlohmann::json(tray.revision)}});
  }
  return {{"trays", trays},
          {"raid",
           {{"level", raid_level_text(info.raid_level)},
            {"blocks", info.raid_blocks},
            {"size", human_size(info.raid_blocks)},
            {"status",
             info.raid_status ? nlohmann::json(raid_status_words(*info.raid_status)) : nullptr}}},
          {"services",
           {{"ftp", switch_json(info.ftp)},
            {"itune", switch_json(info.itune)},
            {"photo", switch_json(info.photo)},
            {"bt", switch_json(info.bt)}}},
          {"web",
           {{"enabled", info.web_enabled ? nlohmann::json(*info.web_enabled) : nullptr},
            {"port", port_json(info.web_port)},
            {"ssl_port", port_json(info.web_ssl_port)}}},
          {"post_create", info.post_create},
          {"share_folder", info.share_folder},
          {"version", info.version}};
}

// The report deepens with completeness. A short header stops after the summary line, a short or
// too long payload stops after the header fields, and only kComplete or kNoChecksum reach the
// checksum and the cells.
std::string datagram_text(const Datagram& d) {
  std::string text;
  char line[160];
  std::snprintf(line, sizeof line, "%s (command %u, subcode %u), %zu bytes: %s\n",
                datagram_kind_name(d.command, d.subcode), d.command, d.subcode, d.received,
                completeness_text(d.completeness));
  text += line;
  if (d.completeness == Completeness::kShortHeader) {
    return text;
  }
  text += "address " + to_hex(d.address) + ", key " + to_hex(d.key) + ", payload " +
          std::to_string(d.length) + " bytes\n";
  if (d.completeness == Completeness::kShortPayload || d.completeness == Completeness::kTooLong) {
    return text;
  }
  // checksum_absent marks an empty payload that carries no checksum. Otherwise the expected value
  // appears only on a mismatch.
  if (d.checksum_absent) {
    text += "no checksum (empty payload)\n";
  } else {
    text += "checksum " + to_hex(d.checksum) +
            (d.checksum_ok ? " (matches)\n" : " (expected " + to_hex(d.expected) + ")\n");
  }
  for (const Cell& cell : d.cells) {
    const CellMeaning meaning = describe_cell(d.command, d.subcode, cell.group, cell.item);
    // A cell that declares more bytes than are present shows both counts, such as [12, only 5
    // present].
    if (cell.declared > cell.value.size()) {
      std::snprintf(line, sizeof line, "  (%u,%u) %s [%u, only %zu present]: ", cell.group,
                    cell.item, meaning.name, cell.declared, cell.value.size());
    } else {
      std::snprintf(line, sizeof line, "  (%u,%u) %s [%zu]: ", cell.group, cell.item, meaning.name,
                    cell.value.size());
    }
    text += line + format_value(meaning.form, cell.value) + "\n";
  }
  // Bytes after the checksum are counted, not decoded.
  if (d.trailing > 0) {
    text += std::to_string(d.trailing) + " bytes after the checksum\n";
  }
  return text;
}

// Stops at the same completeness states as datagram_text. "complete" is true only for kComplete,
// and "state" gives the reason in words.
nlohmann::json datagram_json(const Datagram& d) {
  nlohmann::json j = {{"kind", datagram_kind_name(d.command, d.subcode)},
                      {"command", d.command},
                      {"subcode", d.subcode},
                      {"bytes", d.received},
                      {"complete", d.completeness == Completeness::kComplete},
                      {"state", completeness_text(d.completeness)}};
  if (d.completeness == Completeness::kShortHeader) {
    return j;
  }
  j["address"] = to_hex(d.address);
  j["key"] = to_hex(d.key);
  j["length"] = d.length;
  if (d.completeness == Completeness::kShortPayload || d.completeness == Completeness::kTooLong) {
    return j;
  }
  // checksum_ok is written even when no checksum exists.
  j["checksum"] = d.checksum_absent ? nlohmann::json(nullptr) : nlohmann::json(to_hex(d.checksum));
  j["checksum_ok"] = d.checksum_ok;
  nlohmann::json cells = nlohmann::json::array();
  for (const Cell& cell : d.cells) {
    const CellMeaning meaning = describe_cell(d.command, d.subcode, cell.group, cell.item);
    // A text cell gives its raw bytes as a string, left for json_line to repair if they are not
    // UTF-8. Every other form gives the formatted text.
    cells.push_back(
        {{"group", cell.group},
         {"item", cell.item},
         {"name", meaning.name},
         {"length", cell.declared},
         {"present", cell.value.size()},
         {"hex", to_hex(cell.value)},
         {"value", meaning.form == ValueForm::kText
                       ? nlohmann::json(std::string(cell.value.begin(), cell.value.end()))
                       : nlohmann::json(format_value(meaning.form, cell.value))}});
  }
  j["cells"] = cells;
  return j;
}

std::string json_line(const nlohmann::json& value) {
  // An indent of -1 keeps the output on one line. The replace handler puts U+FFFD for invalid
  // UTF-8 where a type_error would otherwise be thrown, and ASCII output is not forced.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vesk::setup
