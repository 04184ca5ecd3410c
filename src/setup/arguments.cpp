// Parsing of command-line values: addresses, targets, dates, RAID types.
#include "setup/arguments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/dotted_quad.h"

namespace vesk::setup {

namespace {

// The value 0 to 15 of one hexadecimal digit in either letter case, or -1 for any other character,
// which callers test for.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal number of `text` (digits only, at most 4 of them), or -1.
int small_number(std::string_view text) {
  // At most four digits keep the value at or below 9999, so the int never overflows; empty text
  // fails all_digits and gives -1.
  if (!all_digits(text) || text.size() > 4) {
    return -1;
  }
  int value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
  }
  return value;
}

bool leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes kDays directly; February gets 29 only in a
  // leap year.
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

bool valid_host_name(std::string_view text) {
  // The character is cast to unsigned char because std::isalnum on a negative char is undefined.
  if (text.empty() || text.size() > 63 || !std::isalnum(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::optional<Address> parse_mac(std::string_view text) {
  // 17 characters are six two-digit pairs and five separators.
  if (text.size() != 17) {
    return std::nullopt;
  }
  const char separator = text[2];
  if (separator != ':' && separator != '-') {
    return std::nullopt;
  }
  Address mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const int high = hex_digit(text[3 * i]);
    const int low = hex_digit(text[3 * i + 1]);
    // Every separator must match the one at text[2], so a text that mixes ':' and '-' is refused.
    if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != separator)) {
      return std::nullopt;
    }
    // For example, "3F" gives 3 * 16 + 15 = 63.
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  return common::parse_dotted_quad(text);
}

std::string mac_text(const Address& mac) {
  char text[18];
  // 18 bytes hold the 17 characters and the terminator.
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

std::string ipv4_text(const Ipv4& ip) {
  char text[16];
  // 16 bytes hold the longest form, four three-digit numbers and three dots, plus the terminator.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
  return text;
}

std::optional<Target> parse_target(std::string_view text) {
  Target target;
  if (auto mac = parse_mac(text)) {
    target.kind = Target::Kind::kMac;
    target.mac = *mac;
    return target;
  }
  if (auto ip = parse_ipv4(text)) {
    target.kind = Target::Kind::kIpv4;
    target.ip = *ip;
    return target;
  }
  // Something that looks like a MAC or an address but is malformed is an error, not a host name.
  const bool address_like = std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  // Text of only digits and dots, or any text with a colon, has already failed as an address, so
  // it is refused rather than taken as a host name.
  if (address_like || text.find(':') != std::string_view::npos || !valid_host_name(text)) {
    return std::nullopt;
  }
  target.kind = Target::Kind::kHostName;
  target.host_name = std::string(text);
  return target;
}

std::optional<DateTime> parse_date_time(std::string_view text) {
  std::string digits;
  if (text.size() == 14 && all_digits(text)) {
    digits = std::string(text);
  } else if (text.size() == 19 && text[4] == '-' && text[7] == '-' &&
             (text[10] == ' ' || text[10] == 'T') && text[13] == ':' && text[16] == ':') {
    // The year (4 digits) and the five 2-digit fields are copied from fixed offsets, skipping the
    // separators, to give the same 14 digits as the compact form.
    for (std::size_t i : {0, 5, 8, 11, 14, 17}) {
      digits += text.substr(i, i == 0 ? 4 : 2);
    }
    // Only the separators were checked above, so a field could still hold a non-digit.
    if (!all_digits(digits)) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  const std::string_view d = digits;
  DateTime t;
  // All 14 characters are digits by now, so small_number does not return -1 here.
  t.year = static_cast<unsigned>(small_number(d.substr(0, 4)));
  t.month = static_cast<unsigned>(small_number(d.substr(4, 2)));
  t.day = static_cast<unsigned>(small_number(d.substr(6, 2)));
  t.hour = static_cast<unsigned>(small_number(d.substr(8, 2)));
  t.minute = static_cast<unsigned>(small_number(d.substr(10, 2)));
  t.second = static_cast<unsigned>(small_number(d.substr(12, 2)));
  // The month range is tested first, so short-circuiting keeps days_in_month from indexing outside
  // kDays.
  if (t.year < 1970 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > days_in_month(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::optional<char> parse_raid_type(std::string_view text) {
  if (text == "linear" || text == "J" || text == "j") {
    return 'J';
  }
  if (text == "0" || text == "1") {
    return text[0];
  }
  return std::nullopt;
}

std::string join_dns(const std::vector<std::string>& servers) {
  // A separator only goes between servers, so an empty list gives an empty string.
  std::string joined;
  for (const std::string& server : servers) {
    if (!joined.empty()) {
      joined += "\r\n";
    }
    joined += server;
  }
  return joined;
}

}  // namespace vesk::setup
