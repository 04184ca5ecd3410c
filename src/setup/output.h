// What vesk-setup prints: human sizes, the table of discovered appliances, the server information
// report, decoded datagrams, and the JSON forms of each. Pure: strings and JSON values out.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "setup/records.h"
#include "setup/replies.h"

namespace vesk::setup {

// A count of 1024-byte blocks in binary units: "0 B", "512.0 KiB", "931.5 GiB".
std::string human_size(std::uint64_t blocks);

// Orders a discovery's list: by "address" (numerically), "mac", "host" (letter case ignored),
// "serial", or "arrival" (as it came). Ties keep their order of arrival.
void sort_appliances(std::vector<Appliance>& appliances, const std::string& key);

// The parts joined by the separator.
std::string join(const std::vector<std::string>& parts, const char* separator);

// How a CSV field (RFC 4180) is quoted: only when it holds a comma, a quote or a line end, or
// always. A quote inside is doubled either way.
enum class CsvQuotes { kWhenNeeded, kAlways };

// One CSV field. A text that a spreadsheet would take for a formula (it begins with =, +, -, @ or
// a control character) gets a leading apostrophe.
std::string csv_field(const std::string& text, CsvQuotes quotes);

// One CSV line: the fields joined by commas, then CR LF.
std::string csv_line(const std::vector<std::string>& fields, CsvQuotes quotes);

// The list as CSV with a header line, a field quoted only when it must be.
std::string appliance_csv(const std::vector<Appliance>& appliances);

// One row per appliance with a header row, columns aligned.
std::string appliance_table(const std::vector<Appliance>& appliances);
nlohmann::json appliance_json(const Appliance& appliance);

// The report of `info`. The appliance has two trays: a third tray is shown only when it reports
// a disk. The RAID status line is shown without its own "RAID status:" label.
std::string server_info_text(const ServerInfo& info);
nlohmann::json server_info_json(const ServerInfo& info);

// A decoded datagram: header, completeness and checksum verdict, cells with their names.
std::string datagram_text(const Datagram& datagram);
nlohmann::json datagram_json(const Datagram& datagram);

// JSON text on one line; bytes that are not UTF-8 are replaced, never thrown on.
std::string json_line(const nlohmann::json& value);

}  // namespace vesk::setup
