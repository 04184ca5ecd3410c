// Which unit a target names among the replies of one discovery, and the duplicate check of an
// inventory. The LAN of each case is built from a few units that differ in one value at a time.
#include "setup/target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::setup {
namespace {

// Every unit shares the first five MAC bytes and differs by the last one. Its reply source equals
// its claimed address, and each constant below changes one value from this.
Appliance unit(std::uint8_t last, Ipv4 address, std::string host_name) {
  Appliance a;
  a.mac = {0x02, 0x76, 0x73, 0x12, 0x00, last};
  a.address = address;
  a.source = address;
  a.host_name = std::move(host_name);
  return a;
}

const Appliance kNas1 = unit(1, {192, 0, 2, 11}, "NAS1");
const Appliance kNas2 = unit(2, {192, 0, 2, 12}, "NAS2");
const Appliance kTwinName = unit(3, {192, 0, 2, 13}, "nas1");     // NAS1's name, other case
const Appliance kTwinAddress = unit(4, {192, 0, 2, 11}, "NAS4");  // NAS1's address
const Appliance kTwinMac = unit(2, {192, 0, 2, 15}, "NAS5");      // NAS2's MAC
const Appliance kLiar = [] {  // claims 192.0.2.16, answers from 192.0.2.12
  Appliance a = unit(6, {192, 0, 2, 16}, "NAS6");
  a.source = {192, 0, 2, 12};
  return a;
}();

// One row: the discovery replies, the target text, and the expected status, chosen units and
// message pieces.
struct MatchCase {
  const char* name;
  std::vector<Appliance> lan;
  std::string target;
  MatchStatus status;
  std::vector<std::string> chosen;  // MAC texts of the units in the result
  std::vector<std::string> said;    // pieces of the message
};

// Lets GoogleTest name a failing row instead of dumping its bytes.
void PrintTo(const MatchCase& row, std::ostream* os) {
  *os << row.name;
}

class MatchTarget : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTarget, PicksOneUnitOrSaysWhyNot) {
  const MatchCase& c = GetParam();
  // Every row's target must parse. match_target also gets the raw text, which messages quote as
  // typed, as in "no appliance NAS1".
  const auto target = parse_target(c.target);
  ASSERT_TRUE(target.has_value()) << c.target;
  const TargetMatch match = match_target(*target, c.target, c.lan);
  EXPECT_EQ(match.status, c.status);
  std::vector<std::string> chosen;
  // Units are compared by MAC text and in order, so two units with one MAC still appear as two
  // entries.
  for (const Appliance& a : match.units) {
    chosen.push_back(mac_text(a.mac));
  }
  EXPECT_EQ(chosen, c.chosen);
  // Pieces are matched as substrings, so wording around them can change without breaking rows.
  for (const std::string& piece : c.said) {
    EXPECT_NE(match.message.find(piece), std::string::npos) << match.message;
  }
  // A found unit comes with an empty message.
  if (c.status == MatchStatus::kFound) {
    EXPECT_EQ(match.message, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MatchTarget,
    ::testing::Values(
        MatchCase{"ByMac",
                  {kNas1, kNas2},
                  "02:76:73:12:00:02",
                  MatchStatus::kFound,
                  {"02:76:73:12:00:02"},
                  {}},
        MatchCase{"ByMacLowerCaseWithDashes",
                  {kNas1, kNas2},
                  "02-76-73-12-00-01",
                  MatchStatus::kFound,
                  {"02:76:73:12:00:01"},
                  {}},
        MatchCase{"ByAddress",
                  {kNas1, kNas2},
                  "192.0.2.12",
                  MatchStatus::kFound,
                  {"02:76:73:12:00:02"},
                  {}},
        MatchCase{"ByHostNameAnyCase",
                  {kNas1, kNas2},
                  "nas2",
                  MatchStatus::kFound,
                  {"02:76:73:12:00:02"},
                  {}},
        MatchCase{"NobodyAnswers",
                  {},
                  "192.0.2.11",
                  MatchStatus::kNone,
                  {},
                  {"no appliance 192.0.2.11 answered"}},
        MatchCase{"OtherUnitsOnly", {kNas2}, "NAS1", MatchStatus::kNone, {}, {"no appliance NAS1"}},
        MatchCase{"TwoUnitsOneHostName",
                  {kNas1, kNas2, kTwinName},
                  "NAS1",
                  MatchStatus::kAmbiguous,
                  {"02:76:73:12:00:01", "02:76:73:12:00:03"},
                  {"2 appliances answer to the host name NAS1", "02:76:73:12:00:01 (192.0.2.11",
                   "02:76:73:12:00:03 (192.0.2.13", "MAC address", "nothing was sent"}},
        MatchCase{"TwoUnitsOneAddress",
                  {kNas1, kNas2, kTwinAddress},
                  "192.0.2.11",
                  MatchStatus::kAmbiguous,
                  {"02:76:73:12:00:01", "02:76:73:12:00:04"},
                  {"2 appliances answer as 192.0.2.11", "NAS4", "MAC address"}},
        // The first unit of a shared address is still found by its own, unique MAC.
        MatchCase{"SharedAddressButUniqueMac",
                  {kNas1, kTwinAddress},
                  "02:76:73:12:00:04",
                  MatchStatus::kFound,
                  {"02:76:73:12:00:04"},
                  {}},
        MatchCase{"TwoUnitsOneMac",
                  {kNas1, kNas2, kTwinMac},
                  "02:76:73:12:00:02",
                  MatchStatus::kAmbiguous,
                  {"02:76:73:12:00:02", "02:76:73:12:00:02"},
                  {"2 appliances answer with the MAC address", "192.0.2.12", "192.0.2.15",
                   "reaches all of them"}},
        // A unit whose reply comes from another address than it claims is named by neither.
        MatchCase{"ClaimsAnotherAddressThanItsSource",
                  {kNas1, kLiar},
                  "192.0.2.16",
                  MatchStatus::kMismatch,
                  {"02:76:73:12:00:06"},
                  {"claims another address", "its reply came from 192.0.2.12"}},
        MatchCase{"SourceOfALiarIsNoMatchEither",
                  {kLiar},
                  "192.0.2.12",
                  MatchStatus::kMismatch,
                  {"02:76:73:12:00:06"},
                  {"192.0.2.16, NAS6"}},
        MatchCase{"LiarNamedByMac",
                  {kNas1, kLiar},
                  "02:76:73:12:00:06",
                  MatchStatus::kMismatch,
                  {"02:76:73:12:00:06"},
                  {"nothing was sent"}}),
    [](const ::testing::TestParamInfo<MatchCase>& row) { return std::string(row.param.name); });

TEST(DuplicateWarnings, NamesEveryValueThatTwoUnitsShare) {
  // One shared MAC, one shared address and one host name differing only in case give exactly three
  // warnings, in the order MAC, address, host name.
  const auto warnings = duplicate_warnings({kNas1, kNas2, kTwinName, kTwinAddress, kTwinMac});
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("share the MAC address 02:76:73:12:00:02"), std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("share the address 192.0.2.11"), std::string::npos) << warnings[1];
  EXPECT_NE(warnings[1].find("NAS4"), std::string::npos) << warnings[1];
  // NAS1 and nas1 count as one host name, and the warning lists the second unit's MAC.
  EXPECT_NE(warnings[2].find("share the host name NAS1"), std::string::npos) << warnings[2];
  EXPECT_NE(warnings[2].find("02:76:73:12:00:03"), std::string::npos) << warnings[2];
}

TEST(DuplicateWarnings, NoneForDistinctUnitsOrEmptyNames) {
  EXPECT_TRUE(duplicate_warnings({kNas1, kNas2}).empty());
  Appliance nameless1 = unit(7, {192, 0, 2, 17}, "");
  Appliance nameless2 = unit(8, {192, 0, 2, 18}, "");
  // Two empty host names are not reported as a shared name.
  EXPECT_TRUE(duplicate_warnings({nameless1, nameless2}).empty());
}

}  // namespace
}  // namespace vesk::setup
