// What info and discover print for people and for programs: the report of one appliance, and
// the inventory of a factory line as CSV, sorted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/output.h"
#include "setup/records.h"

namespace vesk::setup {
namespace {

// A two-disk appliance as the server information reply describes it: three trays (the third
// always empty), a RAID status line that names itself.
ServerInfo two_disk_unit(std::uint64_t raid_blocks) {
  ServerInfo info;
  // Tray 1 holds a disk in state '2', which reads as ready. An empty tray reports size 0 with "0"
  // as model and revision.
  info.trays = {
      {1, 976762584, "WDC WD10", "01.0", '2'}, {2, 0, "0", "0", '0'}, {3, 0, "0", "0", '0'}};
  // A zero RAID size gives level 'N', so the same helper builds both a fresh unit and one with a
  // data volume.
  info.raid_level = raid_blocks > 0 ? '1' : 'N';
  info.raid_blocks = raid_blocks;
  info.raid_status = "RAID status: healthy";
  info.web_port = "80";
  info.web_ssl_port = "0";
  return info;
}

// The text shows the third tray only when it holds a disk, and prints the status with its "RAID
// status:" prefix dropped.
TEST(InfoReport, ShowsTheTraysOfTheModelAndTheStatusOnce) {
  const std::string text = server_info_text(two_disk_unit(0));
  EXPECT_NE(text.find("tray 1: ready"), std::string::npos) << text;
  EXPECT_NE(text.find("tray 2: empty"), std::string::npos) << text;
  EXPECT_EQ(text.find("tray 3"), std::string::npos) << text;
  EXPECT_NE(text.find("status healthy"), std::string::npos) << text;
  EXPECT_EQ(text.find("status RAID status"), std::string::npos) << text;
}

TEST(InfoReport, AThirdTrayWithADiskIsShown) {
  ServerInfo info = two_disk_unit(0);
  info.trays[2] = {3, 1000, "X", "1", '2'};
  EXPECT_NE(server_info_text(info).find("tray 3: ready"), std::string::npos);
}

// As in the text, the empty third tray is left out. The empty tray 2 stays, with null model and
// revision. Ports become numbers, and a port that is not a number becomes null.
TEST(InfoReport, JsonHasNullModelsForEmptyTraysAndNumericPorts) {
  const nlohmann::json j = server_info_json(two_disk_unit(0));
  ASSERT_EQ(j["trays"].size(), 2u);
  EXPECT_EQ(j["trays"][0]["model"], "WDC WD10");
  EXPECT_TRUE(j["trays"][1]["model"].is_null());
  EXPECT_TRUE(j["trays"][1]["revision"].is_null());
  EXPECT_EQ(j["web"]["port"], 80);
  EXPECT_EQ(j["web"]["ssl_port"], 0);
  EXPECT_EQ(j["raid"]["status"], "healthy");
  ServerInfo odd = two_disk_unit(0);
  odd.web_port = "http";
  EXPECT_TRUE(server_info_json(odd)["web"]["port"].is_null());
}

// Readiness needs a RAID volume. With zero blocks the text advises format then create-raid, and
// with no disk at all it says so. disks_present counts only tray 1 here.
TEST(InfoReport, ReadyOnlyWithADataVolume) {
  EXPECT_TRUE(readiness(two_disk_unit(976762000)).ready);
  const Readiness fresh = readiness(two_disk_unit(0));
  EXPECT_FALSE(fresh.ready);
  EXPECT_NE(fresh.text.find("format, then create-raid"), std::string::npos) << fresh.text;
  ServerInfo no_disk = two_disk_unit(0);
  no_disk.trays[0] = {1, 0, "0", "0", '0'};
  EXPECT_NE(readiness(no_disk).text.find("no disk"), std::string::npos);
  EXPECT_EQ(disks_present(two_disk_unit(0)), 1u);
}

// The MACs differ only in the last byte, so tests can tell units apart by that byte.
Appliance unit(std::uint8_t last, Ipv4 address, std::string host, std::string serial) {
  Appliance a;
  a.mac = {0x02, 0x76, 0x73, 0x12, 0x00, last};
  a.address = a.source = address;
  a.netmask = {255, 255, 255, 0};
  a.host_name = std::move(host);
  a.serial = std::move(serial);
  return a;
}

std::vector<std::string> macs(const std::vector<Appliance>& list) {
  std::vector<std::string> out;
  for (const Appliance& a : list) {
    // mac_text gives 17 characters. From offset 15 only the last two hex digits remain, such as
    // "01".
    out.push_back(mac_text(a.mac).substr(15));
  }
  return out;
}

TEST(Inventory, SortsByEachKeyAndKeepsArrivalForTies) {
  // 192.0.2.100 sorts after 192.0.2.9 as a number, not as a text.
  const std::vector<Appliance> arrival = {
      unit(3, {192, 0, 2, 100}, "nas-b", "S2"), unit(1, {192, 0, 2, 9}, "NAS-c", "S3"),
      unit(2, {192, 0, 2, 20}, "nas-a", "S1"), unit(4, {192, 0, 2, 20}, "NAS-A", "S0")};
  const struct {
    const char* key;
    std::vector<std::string> order;
  } rows[] = {{"address", {"01", "02", "04", "03"}},
              {"mac", {"01", "02", "03", "04"}},
              {"host", {"02", "04", "03", "01"}},
              {"serial", {"04", "02", "03", "01"}},
              {"arrival", {"03", "01", "02", "04"}}};
  for (const auto& row : rows) {
    std::vector<Appliance> list = arrival;
    sort_appliances(list, row.key);
    EXPECT_EQ(macs(list), row.order) << row.key;
  }
}

TEST(Inventory, CsvQuotesWhatNeedsItAndDefusesFormulas) {
  Appliance a = unit(1, {192, 0, 2, 11}, "NAS1", "VT22A0010001");
  a.dns = {"192.0.2.53", "192.0.2.54"};
  a.model = "NS, \"two\"";
  Appliance b = unit(2, {192, 0, 2, 12}, "=cmd", "+1");
  b.firmware = "\t=1+1";  // a spreadsheet skips the tab and reads a formula
  const std::string csv = appliance_csv({a, b});
  const auto header_end = csv.find("\r\n");
  EXPECT_EQ(csv.substr(0, header_end),
            "mac,address,netmask,gateway,broadcast,mode,host_name,model,firmware,serial,"
            "disk_present,dns,interface,producer");
  EXPECT_NE(csv.find("02:76:73:12:00:01,192.0.2.11,255.255.255.0,0.0.0.0,0.0.0.0,static,NAS1,"
                     "\"NS, \"\"two\"\"\",,VT22A0010001,no,192.0.2.53 192.0.2.54,,\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",'=cmd,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'+1,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",'\t=1+1,"), std::string::npos) << csv;
}

}  // namespace
}  // namespace vesk::setup
