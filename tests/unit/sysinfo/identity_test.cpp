// The identity and service-setting readers: fixed defaults and the caller's value, the firmware
// files read as stored and cut where they exceed their buffers, and the host name command.
#include "sysinfo/identity.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "support/table.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;
using Reader = unsigned (*)(std::span<char>);

class IdentityTest : public test::FakePlatformTest {};

struct SettingRow {
  const char* name;
  Reader reader;
  const char* given;
  const char* value;
  std::string trace;
};

void PrintTo(const SettingRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<SettingRow> setting_rows() {
  const std::string ftp_query = "ftp_ftpd sql cmd = select * from conf where k='ftp_ftpd'\n";
  return {
      {"httpd port empty", get_httpd_port, "", "0", "httpd_port = 0\n"},
      {"httpd port set", get_httpd_port, "8080", "8080", "httpd_port = 8080\n"},
      {"ssl port empty", get_httpd_ssl_port, "", "0", "httpd_ssl_port = 0\n"},
      {"ssl port set", get_httpd_ssl_port, "443", "443", "httpd_ssl_port = 443\n"},
      {"httpd enable empty", get_httpd_enable, "", "0", "get_httpd_enable = 0\n"},
      {"httpd enable set", get_httpd_enable, "1", "1", "get_httpd_enable = 1\n"},
      {"ftp empty", get_ftp_enable, "", "0", ftp_query + "ftp_ftpd = 0\n"},
      {"ftp set", get_ftp_enable, "1", "1", ftp_query + "ftp_ftpd = 1\n"},
      {"itune empty", get_itune_enable, "", "0", "iTune_iTune = 0\n"},
      {"itune set", get_itune_enable, "1", "1", "iTune_iTune = 1\n"},
      {"photo", get_photo_enable, "1", "0", ""},
      {"bt", get_bt_enable, "8080", "0", ""},
      {"share folder", get_share_folder, "", "", "share folder = \n"},
      {"daemon version", get_daemon_version, "old version text", "1.0.6.K3981",
       "vesk version=1.0.6.K3981\n"},
  };
}

class Setting : public test::FakePlatformTable<SettingRow> {};

TEST_P(Setting, WithAndWithoutACallersValue) {
  const SettingRow& c = GetParam();
  std::array<char, 100> buffer{};
  std::string(c.given).copy(buffer.data(), buffer.size() - 1);
  test::capture_start();
  EXPECT_EQ(c.reader(buffer), 0U);
  EXPECT_EQ(test::capture_stdout(), c.trace);
  EXPECT_STREQ(buffer.data(), c.value);
  EXPECT_TRUE(fake().commands().empty());
}

INSTANTIATE_TEST_SUITE_P(Readers, Setting, ::testing::ValuesIn(setting_rows()), test::RowName());

TEST_F(IdentityTest, PostCreateFlag) {
  std::array<char, 100> flag{"x"};
  get_post_create_flag(flag);
  EXPECT_STREQ(flag.data(), "0");
  fake().write_file("/app/bin/post_create", "#!/bin/sh\n");
  get_post_create_flag(flag);
  EXPECT_STREQ(flag.data(), "1");
}

// The first `count` characters of the digits 0123456789 repeated.
std::string digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += static_cast<char>('0' + i % 10);
  }
  return text;
}

struct FirmwareRow {
  const char* name;
  const char* tree;
  Reader reader;
  unsigned result;
  std::string value;
};

void PrintTo(const FirmwareRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<FirmwareRow> firmware_rows() {
  return {
      // The serial number is taken as stored, its line end included.
      {"serial number", "sysinfo/identity", get_serial_number, 0, "SN0042\n"},
      // 150 bytes: cut to the first 99.
      {"long serial number", "sysinfo/identity_long", get_serial_number, 0, digits(99)},
      {"no serial number", "sysinfo/two_disks", get_serial_number, 1, "kept"},
      {"system version", "sysinfo/identity", get_system_version, 0, "2.1.3"},
      // A first word of 150 characters: cut to 99.
      {"long system version", "sysinfo/identity_long", get_system_version, 0, std::string(99, 'V')},
      {"no system version", "sysinfo/two_disks", get_system_version, 1, "kept"},
  };
}

class FirmwareFile : public test::FakePlatformTable<FirmwareRow> {};

TEST_P(FirmwareFile, IsReadAsStored) {
  const FirmwareRow& c = GetParam();
  fake().load_tree(c.tree);
  std::array<char, 100> buffer{"kept"};
  test::capture_start();
  EXPECT_EQ(c.reader(buffer), c.result);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_EQ(std::string(buffer.data()), c.value);
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareFile, ::testing::ValuesIn(firmware_rows()),
                         test::RowName());

TEST_F(IdentityTest, ValuesCutToTheCallersBuffer) {
  fake().load_tree("sysinfo/identity");
  std::array<char, 8> buffer;
  buffer.fill('x');
  get_serial_number(std::span<char>(buffer.data(), 4));
  EXPECT_STREQ(buffer.data(), "SN0");
  EXPECT_EQ(buffer[4], 'x');
  get_daemon_version(std::span<char>(buffer.data(), 6));
  EXPECT_STREQ(buffer.data(), "1.0.6");
  EXPECT_EQ(buffer[6], 'x');
}

struct HostNameRow {
  const char* name;
  const char* given;
  const char* scratch;  // what the command leaves in /tmp/hostname; null: nothing
  unsigned result;
  const char* value;
  bool runs;
};

void PrintTo(const HostNameRow& row, std::ostream* os) {
  *os << row.name;
}

const HostNameRow kHostNameRows[] = {
    {"fresh", "", "nas-one\n", 0, "nas-one", true},
    {"first word only", "", "  nas two\n", 0, "nas", true},
    {"empty scratch file", "", "", 0, "", true},
    {"no scratch file", "", nullptr, 1, "", true},
    {"a name given by the caller stays", "given", "nas-one\n", 0, "given", false},
};

class HostName : public test::FakePlatformTable<HostNameRow> {};

TEST_P(HostName, ComesFromTheCommandUnlessGiven) {
  const HostNameRow& c = GetParam();
  const char* scratch = c.scratch;
  fake().on_command("hostname > /tmp/hostname", {"", [scratch] {
                                                   if (scratch != nullptr) {
                                                     fake().write_file("/tmp/hostname", scratch);
                                                   }
                                                 }});
  std::array<char, 100> buffer{};
  std::string(c.given).copy(buffer.data(), buffer.size() - 1);
  EXPECT_EQ(get_hostname(buffer), c.result);
  EXPECT_STREQ(buffer.data(), c.value);
  std::vector<std::string> expected;
  if (c.runs) {
    expected.push_back("hostname > /tmp/hostname");
  }
  EXPECT_EQ(fake().command_texts(), expected);
  if (c.runs) {
    EXPECT_FALSE(fake().commands()[0].piped);
  }
  // The scratch file is left in place.
  EXPECT_EQ(fake().exists("/tmp/hostname"), c.runs && c.scratch != nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostName, ::testing::ValuesIn(kHostNameRows), test::RowName());

struct ManifestRow {
  const char* name;  // the tree under tests/data/sysinfo
  std::string type;
  std::string producer;
};

void PrintTo(const ManifestRow& row, std::ostream* os) {
  *os << row.name;
}

std::vector<ManifestRow> manifest_rows() {
  return {
      {"manifest_type_first", "NS-K330", "Vantor"},
      // "type" counts only as the file's first word.
      {"manifest_producer_first", "", "Vantor"},
      // The last producer line wins.
      {"manifest_two_producers", "NS-K330", "B"},
      // A last line without its line end is ignored.
      {"manifest_no_final_newline", "", ""},
      // A line break between key and value is white space to the type reader.
      {"manifest_split_type", "NS-K330", ""},
      // The type value cut to 99; the producer value cut to 14 characters; a line looked at up to
      // 26 characters, so a value behind that is not seen.
      {"manifest_long_values", std::string(99, 'T'), "ABCDEFGHIJKLMN"},
      // Keys that only begin with the key are no match.
      {"manifest_long_key", "", ""},
  };
}

class Manifest : public test::FakePlatformTable<ManifestRow> {};

TEST_P(Manifest, GivesTypeAndProducer) {
  const ManifestRow& c = GetParam();
  fake().load_tree(std::string("sysinfo/") + c.name);
  std::array<char, 200> type{};
  EXPECT_EQ(get_model_type(type), 0U);
  EXPECT_EQ(std::string(type.data()), c.type);

  std::array<char, 100> producer{"old text"};
  test::capture_start();
  EXPECT_EQ(get_producer(producer), 0U);
  EXPECT_EQ(test::capture_stdout(),
            "==================\nproducer = " + c.producer + "\n==================\n");
  EXPECT_EQ(std::string(producer.data()), c.producer);
}

INSTANTIATE_TEST_SUITE_P(Trees, Manifest, ::testing::ValuesIn(manifest_rows()), test::RowName());

TEST_F(IdentityTest, NoManifest) {
  std::array<char, 100> type{"kept"};
  EXPECT_EQ(get_model_type(type), 1U);
  EXPECT_STREQ(type.data(), "kept");
  // The producer reader reports the failed open and still returns 0, the buffer untouched.
  std::array<char, 100> producer{"given"};
  test::capture_start();
  EXPECT_EQ(get_producer(producer), 0U);
  EXPECT_EQ(test::capture_stdout(), "");
  EXPECT_NE(test::capture_stderr().find("/app/manifest.txt: "), std::string::npos);
  EXPECT_STREQ(producer.data(), "given");
}

}  // namespace
}  // namespace vesk::sysinfo
