// The inventory of vesk-setup serve: one record per MAC address with what was heard last, the
// appliances that share an address or name, and the CSV export that a spreadsheet opens safely.
#include "setup/web/inventory.h"

#include <gtest/gtest.h>

#include "setup/web/events.h"

namespace vesk::setup::web {
namespace {

// Builds a test appliance whose MAC address differs from the others only in its last byte and
// whose address is 192.0.2.x. For example, appliance(5, "nas5", 17) gives a MAC address ending in
// 05 and the address 192.0.2.17. The netmask and the model "m" are the same for every appliance.
Appliance appliance(std::uint8_t last, const char* host, std::uint8_t address) {
  Appliance a;
  a.mac = {0x02, 0x76, 0x73, 0x12, 0x00, last};
  a.address = {192, 0, 2, address};
  a.netmask = {255, 255, 255, 0};
  a.host_name = host;
  a.model = "m";
  return a;
}

// A second note for the same MAC address updates the one record instead of adding another, and it
// reports is_new as false. The returned record shows the newest host name, the newest address and
// the kind of message that was heard. Its info stays null because note_info was never called.
TEST(Inventory, OneRecordPerMacWithWhatWasHeardLast) {
  Inventory inventory;
  bool is_new = false;
  inventory.note(appliance(1, "nas1", 11), {192, 0, 2, 11}, "announcement", is_new);
  EXPECT_TRUE(is_new);
  auto renamed = appliance(1, "renamed", 21);
  const auto record = inventory.note(renamed, {192, 0, 2, 21}, "discovery", is_new);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(record["host_name"], "renamed");
  EXPECT_EQ(record["address"], "192.0.2.21");
  EXPECT_EQ(record["heard"], "discovery");
  EXPECT_TRUE(record["info"].is_null());
  EXPECT_EQ(inventory.list().size(), 1u);
}

TEST(Inventory, MarksWhatTwoAppliancesShare) {
  Inventory inventory;
  bool is_new = false;
  inventory.note(appliance(1, "NAS4", 14), {192, 0, 2, 14}, "discovery", is_new);
  inventory.note(appliance(2, "nas4", 15), {192, 0, 2, 15}, "discovery", is_new);
  inventory.note(appliance(3, "nas3", 14), {192, 0, 2, 16}, "discovery", is_new);
  // The same MAC address from a second sender.
  inventory.note(appliance(5, "nas5", 17), {192, 0, 2, 17}, "discovery", is_new);
  inventory.note(appliance(5, "nas5", 17), {192, 0, 2, 18}, "discovery", is_new);
  // Looks up a record by MAC address. value() throws if the record was dropped or never noted.
  const auto shared = [&](std::uint8_t last) {
    return inventory.one({0x02, 0x76, 0x73, 0x12, 0x00, last}).value()["shared"];
  };
  EXPECT_EQ(shared(1), nlohmann::json({"address", "host_name"}));
  EXPECT_EQ(shared(2), nlohmann::json({"host_name"}));
  EXPECT_EQ(shared(3), nlohmann::json({"address"}));
  EXPECT_EQ(shared(5), nlohmann::json({"mac"}));
}

// With a limit of 2, noting MAC 1 again makes it the most recently heard. When MAC 3 arrives, MAC
// 2 is therefore the one heard longest ago, and it is the record dropped.
TEST(Inventory, KeepsItsLimitByDroppingTheOneHeardLongestAgo) {
  Inventory inventory(2);
  bool is_new = false;
  inventory.note(appliance(1, "a", 11), {192, 0, 2, 11}, "discovery", is_new);
  inventory.note(appliance(2, "b", 12), {192, 0, 2, 12}, "discovery", is_new);
  inventory.note(appliance(1, "a", 11), {192, 0, 2, 11}, "discovery", is_new);
  inventory.note(appliance(3, "c", 13), {192, 0, 2, 13}, "discovery", is_new);
  EXPECT_EQ(inventory.list().size(), 2u);
  EXPECT_FALSE(inventory.one({0x02, 0x76, 0x73, 0x12, 0x00, 2}));
  EXPECT_TRUE(inventory.one({0x02, 0x76, 0x73, 0x12, 0x00, 1}));
}

struct CsvCase {
  const char* name;
  const char* text;
  const char* field;
};

// Makes gtest print only the case name for a failing parameter instead of the raw bytes of the
// struct.
void PrintTo(const CsvCase& row, std::ostream* os) {
  *os << row.name;
}

class CsvField : public ::testing::TestWithParam<CsvCase> {};

// Each field is wrapped in double quotes, with inner quotes doubled. A leading =, +, -, @ or tab
// gets an apostrophe inside the quotes so that a spreadsheet reads it as text. Commas and line
// ends stay as they are inside the quotes.
TEST_P(CsvField, QuotedAndNeverAFormula) {
  EXPECT_EQ(csv_field(GetParam().text), GetParam().field);
}

// The last argument names each instance after its row, for example Table/CsvField/Formula.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvField,
    ::testing::Values(CsvCase{"Plain", "nas1", "\"nas1\""}, CsvCase{"Empty", "", "\"\""},
                      CsvCase{"Quote", "a\"b", "\"a\"\"b\""},
                      CsvCase{"CommaAndLineEnd", "a,b\nc", "\"a,b\nc\""},
                      CsvCase{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                      CsvCase{"Plus", "+1", "\"'+1\""}, CsvCase{"At", "@SUM(A1)", "\"'@SUM(A1)\""},
                      CsvCase{"Minus", "-2", "\"'-2\""}, CsvCase{"Tab", "\tx", "\"'\tx\""}),
    [](const auto& row) { return std::string(row.param.name); });

// The header begins with "mac" and lines end in CRLF. The row starts with the MAC address and then
// the address. The formula-like host name gets its apostrophe. Trays are joined as "tray: state
// size model" separated by "; ", and the empty tray shrinks to "2: empty". The raid level, size
// and status are followed by the version.
TEST(InventoryCsv, OneRowPerApplianceWithItsDisks) {
  Inventory inventory;
  bool is_new = false;
  auto a = appliance(1, "=cmd|' /C calc'!A0", 11);
  inventory.note(a, {192, 0, 2, 11}, "discovery", is_new);
  inventory.note_info(
      a.mac, nlohmann::json::parse(R"({"trays":[{"tray":1,"state":"ready","blocks":976762584,)"
                                   R"("size":"931.5 GiB","model":"WDC"},{"tray":2,"state":"empty",)"
                                   R"("blocks":0,"size":"0 B","model":""}],)"
                                   R"("raid":{"level":"RAID 1","size":"1 GiB","status":"ok"},)"
                                   R"("version":"1.0"})"));
  const std::string csv = inventory.csv();
  const auto first_end = csv.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(csv.substr(0, csv.find(',')), "mac");
  const std::string row = csv.substr(first_end + 2);
  // rfind with position 0 returns 0 only when the row begins with this text, which makes it a
  // prefix test.
  EXPECT_EQ(row.rfind("\"02:76:73:12:00:01\",\"192.0.2.11\"", 0), 0u) << row;
  EXPECT_NE(row.find("\"'=cmd|' /C calc'!A0\""), std::string::npos) << row;
  EXPECT_NE(row.find("\"1: ready 931.5 GiB WDC; 2: empty\""), std::string::npos) << row;
  EXPECT_NE(row.find("\"RAID 1\",\"1 GiB\",\"ok\",\"1.0\""), std::string::npos) << row;
  EXPECT_EQ(row.substr(row.size() - 2), "\r\n");
}

// Trays given as a string and raid given as an array leave those columns out. The row is still
// written and still carries the host name.
TEST(InventoryCsv, InformationOfAnUnexpectedShapeIsLeftOut) {
  Inventory inventory;
  bool is_new = false;
  auto a = appliance(1, "nas1", 11);
  inventory.note(a, {192, 0, 2, 11}, "discovery", is_new);
  inventory.note_info(a.mac, nlohmann::json::parse(R"({"trays":"x","raid":[1,2]})"));
  EXPECT_NE(inventory.csv().find("\"nas1\""), std::string::npos);
}

// With room for two blocks, the three publishes get the ids 1 to 3 and the first is dropped.
// Asking for everything after 0 returns ids 2 and 3 and sets gap because id 1 is gone. Asking
// after 3 returns nothing and clears gap.
TEST(EventHub, NumberedBlocksOnOneLineEach) {
  EventHub hub(2);
  hub.publish("appliance", {{"host_name", "two\nlines"}});
  hub.publish("operation", {{"id", 1}});
  hub.publish("operation", {{"id", 2}});
  bool gap = false;
  const auto events = hub.wait_after(0, std::chrono::milliseconds(0), gap);
  EXPECT_TRUE(gap);  // the first was dropped: only two are kept
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 2u);
  EXPECT_EQ(events[1].text, "id: 3\nevent: operation\ndata: {\"id\":2}\n\n");
  const auto later = hub.wait_after(3, std::chrono::milliseconds(0), gap);
  EXPECT_TRUE(later.empty());
  EXPECT_FALSE(gap);
}

// The line end in the host name is written into the JSON as an escape sequence, so the embedded
// "event:" and "data:" text cannot start field lines of its own.
TEST(EventHub, ALineEndInATextStaysInsideTheDataLine) {
  EventHub hub;
  hub.publish("appliance", {{"host_name", "a\nevent: operation\ndata: x"}});
  bool gap = false;
  const auto events = hub.wait_after(0, std::chrono::milliseconds(0), gap);
  ASSERT_EQ(events.size(), 1u);
  // Exactly the three field lines and the blank line that ends the block.
  EXPECT_EQ(std::count(events[0].text.begin(), events[0].text.end(), '\n'), 4);
}

}  // namespace
}  // namespace vesk::setup::web
