// What vesk-setup prints: human sizes, tables, cell names and JSON shapes.
#include "setup/output.h"

#include <gtest/gtest.h>

#include "setup/cell_names.h"
#include "wire.h"

namespace vesk::setup {
namespace {

// Block counts are KiB, so 1 block is 1.0 KiB and 1024 is 1.0 MiB, while 1023 stays in KiB. Each
// step divides by 1024 and keeps one decimal: 976762584 / 1024² is about 931.5 GiB. The all-ones
// count is 2^64 KiB, which prints as 16.0 ZiB. Zero alone prints as "0 B" with no decimal.
TEST(Format, HumanSizesOfBlockCounts) {
  const struct {
    std::uint64_t blocks;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1, "1.0 KiB"},
      {1023, "1023.0 KiB"},
      {1024, "1.0 MiB"},
      {1953514584, "1.8 TiB"},  // a 2 TB disk
      {976762584, "931.5 GiB"},
      {~std::uint64_t{0}, "16.0 ZiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(human_size(c.blocks), c.text) << c.blocks;
  }
}

// dhcp is left unset, so the sample reads as static.
Appliance sample() {
  Appliance a;
  a.mac = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
  a.address = {192, 0, 2, 21};
  a.netmask = {255, 255, 255, 0};
  a.gateway = {192, 0, 2, 1};
  a.host_name = "nas1";
  a.model = "NS-2300";
  a.dns = {"192.0.2.53", "192.0.2.54"};
  a.disk_present = true;
  return a;
}

// The table is split at each newline: a header and two rows make three lines. DNS servers are
// joined by commas here. The MODEL column starts at the same offset in both rows even though the
// second host name is longer.
TEST(Format, ApplianceTableHasAHeaderAndAlignedRows) {
  Appliance second = sample();
  second.host_name = "a-much-longer-name";
  second.dhcp = true;
  const std::string table = appliance_table({sample(), second});
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(table.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("MAC", 0), 0u);
  EXPECT_NE(lines[1].find("192.0.2.53,192.0.2.54"), std::string::npos);
  EXPECT_NE(lines[2].find("dhcp"), std::string::npos);
  // Every column starts at the same offset in every row.
  const std::size_t model_column = lines[0].find("MODEL");
  EXPECT_EQ(lines[1].find("NS-2300"), model_column);
  EXPECT_EQ(lines[2].find("NS-2300"), model_column);
}

// MAC and address are carried as texts, mode as "static" because dhcp is false, and DNS servers as
// an array.
TEST(Format, ApplianceJson) {
  const nlohmann::json j = appliance_json(sample());
  EXPECT_EQ(j["mac"], "02:00:00:10:20:30");
  EXPECT_EQ(j["address"], "192.0.2.21");
  EXPECT_EQ(j["mode"], "static");
  EXPECT_EQ(j["dns"], nlohmann::json::array({"192.0.2.53", "192.0.2.54"}));
  EXPECT_EQ(j["disk_present"], true);
}

TEST(Format, ServerInfoJsonAndText) {
  ServerInfo info;
  info.trays = {{1, 976762584, "WDC", "01.0", '2'}, {2, 0, "0", "0", '0'}};
  info.raid_level = 'J';
  info.raid_blocks = 1024;
  info.ftp = '1';
  info.itune = '0';
  info.web_enabled = true;
  info.version = "1.0.6.K3981";
  const nlohmann::json j = server_info_json(info);
  EXPECT_EQ(j["trays"][0]["size"], "931.5 GiB");
  EXPECT_EQ(j["trays"][0]["state"], "ready");
  EXPECT_EQ(j["trays"][1]["state"], "empty");
  EXPECT_EQ(j["raid"]["level"], "linear");
  EXPECT_TRUE(j["raid"]["status"].is_null());
  EXPECT_EQ(j["services"]["ftp"], true);
  EXPECT_EQ(j["services"]["itune"], false);
  EXPECT_TRUE(j["services"]["bt"].is_null());  // not reported
  const std::string text = server_info_text(info);
  EXPECT_NE(text.find("tray 1: ready, 931.5 GiB, model WDC, revision 01.0"), std::string::npos);
  EXPECT_NE(text.find("tray 2: empty"), std::string::npos);
  EXPECT_NE(text.find("RAID: linear, 1.0 MiB"), std::string::npos);
}

// The first two arguments pick the datagram kind and the last two the cell. Cell (3,2) is the
// first account text under kind (2,3) but the credential status under (2,4). Cell (0,1) is the
// credential status under (5,2) but the result under (2,2). Pairs outside a kind's table read
// "unknown".
TEST(Format, CellNamesDependOnTheDatagramKind) {
  EXPECT_STREQ(describe_cell(2, 3, 3, 2).name, "first account text");
  EXPECT_STREQ(describe_cell(2, 4, 3, 2).name, "credential status");
  EXPECT_STREQ(describe_cell(5, 2, 0, 1).name, "credential status");
  EXPECT_STREQ(describe_cell(2, 2, 0, 1).name, "result");
  EXPECT_STREQ(describe_cell(1, 2, 1, 7).name, "unknown");
  EXPECT_STREQ(describe_cell(9, 9, 0, 0).name, "unknown");
  EXPECT_STREQ(datagram_kind_name(1, 7), "announcement");
}

// Text is quoted with CR, LF and control bytes escaped. Blocks are an eight-byte little-endian
// count, here 4 × 256 = 1024, shown with its size. A date starts with a little-endian year 0x07E8
// = 2024, then month, day, hour, minute and second. A value whose length does not fit its form is
// shown as hex, and an empty one as "(empty)".
TEST(Format, ValuesInTheirForms) {
  const struct {
    ValueForm form;
    std::vector<std::uint8_t> value;
    const char* text;
  } cases[] = {
      {ValueForm::kText, {'a', '\r', '\n', 0x01}, "\"a\\r\\n\\x01\""},
      {ValueForm::kNumber, {7}, "7"},
      {ValueForm::kCharacter, {'2'}, "'2'"},
      {ValueForm::kIpv4, {192, 0, 2, 1}, "192.0.2.1"},
      {ValueForm::kMac, {2, 0, 0, 0x10, 0x20, 0x30}, "02:00:00:10:20:30"},
      {ValueForm::kBlocks, {0, 4, 0, 0, 0, 0, 0, 0}, "1024 blocks (1.0 MiB)"},
      {ValueForm::kDateTime, {0xE8, 0x07, 3, 15, 9, 30, 5, 0}, "2024-03-15 09:30:05"},
      {ValueForm::kIpv4, {192, 0, 2}, "c00002"},  // wrong length: shown raw
      {ValueForm::kNumber, {}, "(empty)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_value(c.form, c.value), c.text);
  }
}

TEST(Format, DecodedDatagramNamesItsCells) {
  const Key key = {1, 2, 3, 4, 5, 6, 7, 9};
  const auto bytes =
      testing::appliance_reply(5, 2, {192, 0, 2, 10}, key,
                               {testing::bytes_cell(0, 1, {1}), testing::bytes_cell(11, 5, {2})});
  const Datagram d = decode_datagram(bytes, key);
  const std::string text = datagram_text(d);
  EXPECT_NE(text.find("maintenance reply (command 5, subcode 2)"), std::string::npos);
  EXPECT_NE(text.find("(0,1) credential status [1]: 1"), std::string::npos);
  EXPECT_NE(text.find("(11,5) install"), std::string::npos);
  EXPECT_NE(text.find("(matches)"), std::string::npos);
  const nlohmann::json j = datagram_json(d);
  EXPECT_EQ(j["address"], "c000020a0000");
  EXPECT_EQ(j["cells"][1]["name"], "install (0 accepted, 1 done, 2 failed)");
  EXPECT_EQ(j["checksum_ok"], true);
}

// A text cell's JSON holds both the decoded text and its bytes as hex, so CR LF survives in both.
TEST(Format, JsonCarriesTextValuesAsTheirText) {
  const Key key = {1, 2, 3, 4, 5, 6, 7, 9};
  const auto bytes = testing::appliance_reply(
      1, 2, {192, 0, 2, 10}, key, {testing::text_cell(1, 6, "192.0.2.53\r\n192.0.2.54")});
  const nlohmann::json j = datagram_json(decode_datagram(bytes, key));
  EXPECT_EQ(j["cells"][0]["name"], "DNS servers");
  EXPECT_EQ(j["cells"][0]["value"], "192.0.2.53\r\n192.0.2.54");
  EXPECT_EQ(j["cells"][0]["hex"], "3139322e302e322e35330d0a3139322e302e322e3534");
}

// Bytes 0xFF and 0xFE are not valid UTF-8, yet json_line must still produce a line that keeps the
// leading "n".
TEST(Format, JsonOfBytesThatAreNotUtf8DoesNotThrow) {
  Appliance a = sample();
  a.host_name = std::string("n\xff\xfe", 3);
  std::string line;
  EXPECT_NO_THROW(line = json_line(appliance_json(a)));
  EXPECT_NE(line.find("\"host_name\":\"n"), std::string::npos);
}

}  // namespace
}  // namespace vesk::setup
