// Reply cells read into records and outcomes.
#include "setup/records.h"

#include <gtest/gtest.h>

#include "setup/cell_names.h"
#include "wire.h"

namespace vesk::setup {
namespace {

using testing::appliance_reply;
using testing::bytes_cell;
using testing::text_cell;
namespace maintenance_reply = protocol::cells::maintenance_reply;

// The PC address every test reply is built for and then matched against.
const Ipv4 kPc = {192, 0, 2, 10};

// The cells of a server information reply (or, with command 1, of a discovery reply, which is
// not scrambled).
std::vector<Cell> cells_of(const std::vector<RequestCell>& cells, std::uint8_t command = 2) {
  // Discovery replies (command 1) are not scrambled, so they use a default-constructed Key. Every
  // other command uses the fixed test key for both building and matching.
  const Key key = command == 1 ? Key{} : Key{1, 2, 3, 4, 5, 6, 7, 9};
  // match_reply checks command, subcode 2, PC address and key. On a mismatch the test is marked
  // failed and the helper returns no cells.
  const auto reply =
      match_reply(appliance_reply(command, 2, kPc, key, cells), {command, 2, kPc, key});
  EXPECT_TRUE(reply);
  return reply.value_or(std::vector<Cell>{});
}

// Builds the five cells of one tray in row 4: number, size, model, revision and state character.
std::vector<RequestCell> tray(std::uint8_t number, std::vector<std::uint8_t> size,
                              const std::string& model, const std::string& revision, char state) {
  return {bytes_cell(4, 0, {number}), bytes_cell(4, 1, std::move(size)), text_cell(4, 2, model),
          text_cell(4, 3, revision), bytes_cell(4, 4, {static_cast<std::uint8_t>(state)})};
}

// Row 2 holds model, host name, firmware, serial and disk presence, and row 1 the network
// settings. A 1 in (1,0) reads as DHCP and in (2,9) as a disk present. The serial's trailing
// newline is dropped, the DNS text is split at CR LF, and an empty producer stays empty.
TEST(Records, ApplianceFromTheSixteenDiscoveryCells) {
  const auto cells = cells_of(
      {
          text_cell(2, 0, "NS-2300"),
          text_cell(2, 1, "nas1"),
          text_cell(2, 2, "1.0.6"),
          text_cell(2, 3, "SN0001\n"),  // the serial number file's line end travels along
          bytes_cell(2, 9, {1}),
          bytes_cell(1, 0, {1}),
          bytes_cell(1, 1, {0x02, 0x00, 0x00, 0x10, 0x20, 0x30}),
          bytes_cell(1, 2, {192, 0, 2, 21}),
          bytes_cell(1, 3, {192, 0, 2, 1}),
          bytes_cell(1, 4, {255, 255, 255, 0}),
          bytes_cell(1, 5, {192, 0, 2, 255}),
          text_cell(1, 6, "192.0.2.53\r\n192.0.2.54"),
          text_cell(1, 8, "eth0"),
          text_cell(1, 9, ""),
          bytes_cell(1, 10, {192, 0, 2, 21}),
          bytes_cell(1, 11, {255, 255, 255, 0}),
      },
      1);
  const auto a = appliance_from_cells(cells);
  ASSERT_TRUE(a);
  EXPECT_EQ(mac_text(a->mac), "02:00:00:10:20:30");
  EXPECT_EQ(ipv4_text(a->address), "192.0.2.21");
  EXPECT_EQ(ipv4_text(a->gateway), "192.0.2.1");
  EXPECT_EQ(ipv4_text(a->netmask), "255.255.255.0");
  EXPECT_EQ(ipv4_text(a->broadcast), "192.0.2.255");
  EXPECT_TRUE(a->dhcp);
  EXPECT_TRUE(a->disk_present);
  EXPECT_EQ(a->model, "NS-2300");
  EXPECT_EQ(a->host_name, "nas1");
  EXPECT_EQ(a->serial, "SN0001");
  EXPECT_EQ(a->dns, (std::vector<std::string>{"192.0.2.53", "192.0.2.54"}));
  EXPECT_EQ(a->interface, "eth0");
  EXPECT_EQ(a->producer, "");
}

// Without a six-byte value in (1,1) there is no appliance, whether the cell is missing or too
// short.
TEST(Records, NoApplianceWithoutASixByteMac) {
  EXPECT_FALSE(appliance_from_cells({{2, 0, {'m'}}}));
  EXPECT_FALSE(appliance_from_cells({{1, 1, {1, 2, 3}}}));
}

// Tray sizes are four-byte and the RAID size eight-byte little-endian counts, so 00 00 40 00 reads
// 0x400000 and 00 10 00 00 reads 0x1000. Trailing newlines in revisions and the RAID status are
// dropped. Trays keep the order in which their cells arrive.
TEST(Records, ServerInfoWalksTheTraysInOrder) {
  std::vector<RequestCell> cells = {bytes_cell(3, 2, {1}), bytes_cell(0, 1, {1})};
  for (const auto& t : {tray(1, {0x00, 0x00, 0x40, 0x00}, "WDC WD20", "01.0\n", '2'),
                        tray(2, {0x00, 0x10, 0x00, 0x00}, "ST4000", "SC60\n", '3'),
                        tray(3, {0, 0, 0, 0}, "0", "0", '0')}) {
    cells.insert(cells.end(), t.begin(), t.end());
  }
  const std::vector<RequestCell> rest = {
      bytes_cell(5, 0, {'1'}),         bytes_cell(5, 1, {0x00, 0x00, 0x20, 0x00, 0, 0, 0, 0}),
      text_cell(5, 2, "resync 12%\n"), bytes_cell(6, 0, {'0'}),
      bytes_cell(7, 0, {'1'}),         bytes_cell(8, 0, {'0'}),
      bytes_cell(9, 0, {'0'}),         text_cell(1, 13, "80"),
      text_cell(1, 15, "443"),         bytes_cell(1, 14, {0}),
      text_cell(11, 1, "1"),           text_cell(4, 5, ""),
      text_cell(0, 2, "1.0.6.K3981"),
  };
  cells.insert(cells.end(), rest.begin(), rest.end());
  const ServerInfo info = server_info_from_cells(cells_of(cells));
  ASSERT_EQ(info.trays.size(), 3u);
  EXPECT_EQ(info.trays[0].number, 1u);
  EXPECT_EQ(info.trays[0].blocks, 0x400000u);
  EXPECT_EQ(info.trays[0].model, "WDC WD20");
  EXPECT_EQ(info.trays[0].revision, "01.0");
  EXPECT_EQ(info.trays[1].state, '3');
  EXPECT_EQ(info.trays[1].blocks, 0x1000u);
  EXPECT_EQ(info.trays[2].state, '0');
  EXPECT_EQ(info.raid_level, '1');
  EXPECT_EQ(info.raid_blocks, 0x200000u);
  EXPECT_EQ(info.raid_status, "resync 12%");
  EXPECT_EQ(info.itune, '1');
  EXPECT_EQ(info.ftp, '0');
  EXPECT_EQ(info.web_port, "80");
  EXPECT_EQ(info.web_ssl_port, "443");
  EXPECT_EQ(info.web_enabled, false);
  EXPECT_TRUE(info.post_create);
  EXPECT_EQ(info.version, "1.0.6.K3981");
}

// With no status cell, raid_status holds no value instead of an empty text. With no tray cells,
// the tray list is empty.
TEST(Records, ServerInfoWithoutRaidStatus) {
  const ServerInfo info = server_info_from_cells(
      cells_of({bytes_cell(5, 0, {'N'}), bytes_cell(5, 1, {0, 0, 0, 0, 0, 0, 0, 0}),
                bytes_cell(6, 0, {'0'})}));
  EXPECT_FALSE(info.raid_status);
  EXPECT_EQ(info.raid_level, 'N');
  EXPECT_EQ(info.raid_blocks, 0u);
  EXPECT_TRUE(info.trays.empty());
}

// Tray states are characters, so the number 2 is not '2' and reads "unknown".
TEST(Records, WordsForCodedValues) {
  EXPECT_STREQ(tray_state_text('0'), "empty");
  EXPECT_STREQ(tray_state_text('1'), "not listed");
  EXPECT_STREQ(tray_state_text('2'), "ready");
  EXPECT_STREQ(tray_state_text('3'), "flash mode");
  EXPECT_STREQ(tray_state_text(2), "unknown");  // a number where a character belongs
  EXPECT_STREQ(raid_level_text('J'), "linear");
  EXPECT_STREQ(raid_level_text('N'), "none");
}

// Each reader weighs the same cells its own way. The maintenance outcome reads (0,1), then the
// format cell (11,3), whose 0, 1 and 2 give accepted, done and failed. The factory outcome needs
// (3,2) and reads (0,1) = 2 as factory mode off. The setup outcome is done whenever (0,1) is 1 and
// failed for 0 or 2. No cells at all is malformed for every reader.
TEST(Records, Outcomes) {
  using C = std::vector<Cell>;
  const struct {
    const char* what;
    C cells;
    Outcome maintenance;  // of a format reply (11,3)
    Outcome factory;
    Outcome setup;
  } cases[] = {
      {"refused",
       {{0, 1, {0}}, {3, 2, {0}}},
       Outcome::kRefused,
       Outcome::kRefused,
       Outcome::kFailed},
      {"accepted",
       {{0, 1, {1}}, {11, 3, {0}}},
       Outcome::kAccepted,
       Outcome::kMalformed,
       Outcome::kDone},
      {"done",
       {{0, 1, {1}}, {11, 3, {1}}, {3, 2, {1}}},
       Outcome::kDone,
       Outcome::kDone,
       Outcome::kDone},
      {"failed",
       {{0, 1, {1}}, {11, 3, {2}}, {3, 2, {1}}},
       Outcome::kFailed,
       Outcome::kDone,
       Outcome::kDone},
      {"factory mode off",
       {{0, 1, {2}}, {3, 2, {1}}},
       Outcome::kMalformed,
       Outcome::kNotFactoryMode,
       Outcome::kFailed},
      {"not confirmed",
       {{0, 1, {0}}, {3, 2, {1}}},
       Outcome::kRefused,
       Outcome::kFailed,
       Outcome::kFailed},
      {"empty", {}, Outcome::kMalformed, Outcome::kMalformed, Outcome::kMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maintenance_outcome(c.cells, maintenance_reply::kFormat), c.maintenance) << c.what;
    EXPECT_EQ(factory_mac_outcome(c.cells), c.factory) << c.what;
    EXPECT_EQ(setup_outcome(c.cells), c.setup) << c.what;
  }
  // The install's outcome is in (11,5), not in the format's cell.
  EXPECT_EQ(maintenance_outcome({{0, 1, {1}}, {11, 5, {1}}}, maintenance_reply::kInstall),
            Outcome::kDone);
  // Asking for the format outcome of a reply that carries only the install cell gives malformed,
  // since (11,3) is absent.
  EXPECT_EQ(maintenance_outcome({{0, 1, {1}}, {11, 5, {1}}}, maintenance_reply::kFormat),
            Outcome::kMalformed);
}

}  // namespace
}  // namespace vesk::setup
