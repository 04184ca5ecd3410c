// Parsing of command-line values.
#include "setup/arguments.h"

#include <gtest/gtest.h>

namespace vesk::setup {
namespace {

// The good cases show that colons or dashes and either letter case are accepted. The bad cases
// show that one separator must be used throughout, that there must be exactly six groups of two
// hex digits, and that a run of twelve digits with no separators is refused.
TEST(Arguments, MacAddresses) {
  const Address mac = {0x02, 0x00, 0x00, 0xAB, 0xCD, 0xEF};
  for (const char* good : {"02:00:00:AB:CD:EF", "02:00:00:ab:cd:ef", "02-00-00-ab-cd-ef"}) {
    EXPECT_EQ(parse_mac(good), mac) << good;
  }
  for (const char* bad : {"", "02:00:00:AB:CD", "02:00:00:AB:CD:EF:01", "02:00-00:AB:CD:EF",
                          "02:00:00:AB:CD:EG", "020000ABCDEF", "2:00:00:AB:CD:EF0"}) {
    EXPECT_FALSE(parse_mac(bad)) << bad;
  }
  // mac_text writes upper-case hex joined by colons, so the lower-case and dash forms above do not
  // round-trip as typed.
  EXPECT_EQ(mac_text(mac), "02:00:00:AB:CD:EF");
}

TEST(Arguments, Ipv4Addresses) {
  EXPECT_EQ(parse_ipv4("192.0.2.1"), (Ipv4{192, 0, 2, 1}));
  EXPECT_EQ(parse_ipv4("0.0.0.0"), (Ipv4{0, 0, 0, 0}));
  EXPECT_EQ(parse_ipv4("255.255.255.255"), (Ipv4{255, 255, 255, 255}));
  for (const char* bad : {"", "192.0.2", "192.0.2.1.5", "192.0.2.256", "192.0.2.", ".192.0.2.1",
                          "192.0.2.01", "192.0.2.-1", "192.0.2.1 ", "a.b.c.d", "192..2.1"}) {
    EXPECT_FALSE(parse_ipv4(bad)) << bad;
  }
}

// A text shaped like a MAC or a dotted address that does not parse as one is refused, not taken as
// a host name. Names such as "nas-1.local" pass, while a leading hyphen or an inner blank is
// refused.
TEST(Arguments, Targets) {
  const struct {
    const char* text;
    std::optional<Target::Kind> kind;
  } cases[] = {
      {"02:00:00:10:20:30", Target::Kind::kMac},
      {"192.0.2.21", Target::Kind::kIpv4},
      {"nas1", Target::Kind::kHostName},
      {"nas-1.local", Target::Kind::kHostName},
      {"192.0.2.300", std::nullopt},  // a mistyped address is not a host name
      {"02:00:00:10:20", std::nullopt},
      {"-nas", std::nullopt},
      {"nas 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto target = parse_target(c.text);
    // Presence is compared first, and kind only when both sides have one, so a case that expects
    // refusal never dereferences an empty target.
    EXPECT_EQ(target.has_value(), c.kind.has_value()) << c.text;
    if (target && c.kind) {
      EXPECT_EQ(target->kind, *c.kind) << c.text;
    }
  }
  // A host-name target carries the text as given in host_name.
  EXPECT_EQ(parse_target("nas1")->host_name, "nas1");
}

// The separator between date and time may be a blank, a T or nothing, but every field must be
// zero-padded to full width. 2024-02-29 and 2000-02-29 pass as leap days, while 1900-02-29 fails
// because 1900 divides by 100 but not by 400. Anything before 1970-01-01 00:00:00 is refused.
TEST(Arguments, DatesAndTimes) {
  const auto t = parse_date_time("2024-03-15 09:30:05");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2024u);
  EXPECT_EQ(t->month, 3u);
  EXPECT_EQ(t->day, 15u);
  EXPECT_EQ(t->hour, 9u);
  EXPECT_EQ(t->minute, 30u);
  EXPECT_EQ(t->second, 5u);
  for (const char* good : {"2024-03-15T09:30:05", "20240315093005", "2024-02-29 00:00:00",
                           "2000-02-29 23:59:59", "1970-01-01 00:00:00"}) {
    EXPECT_TRUE(parse_date_time(good)) << good;
  }
  for (const char* bad : {"2023-02-29 00:00:00", "1900-02-29 00:00:00", "2024-13-01 00:00:00",
                          "2024-04-31 00:00:00", "2024-01-01 24:00:00", "2024-01-01 00:60:00",
                          "1969-12-31 23:59:59", "2024-1-1 0:0:0", "2024-01-01", "now", ""}) {
    EXPECT_FALSE(parse_date_time(bad)) << bad;
  }
}

TEST(Arguments, RaidTypesAndDns) {
  // The word "linear" maps to 'J', and "0" and "1" map to themselves. Any other level or spelling
  // gives no value.
  EXPECT_EQ(parse_raid_type("linear"), 'J');
  EXPECT_EQ(parse_raid_type("0"), '0');
  EXPECT_EQ(parse_raid_type("1"), '1');
  EXPECT_FALSE(parse_raid_type("5"));
  EXPECT_FALSE(parse_raid_type("raid1"));
  // DNS servers are joined with CR LF and no trailing separator, and an empty list joins to an
  // empty text.
  EXPECT_EQ(join_dns({"192.0.2.53", "192.0.2.54"}), "192.0.2.53\r\n192.0.2.54");
  EXPECT_EQ(join_dns({}), "");
}

}  // namespace
}  // namespace vesk::setup
