// Decoding of datagrams and the test of whether one answers our request.
#include "setup/replies.h"

#include <gtest/gtest.h>

#include "wire.h"

namespace vesk::setup {
namespace {

using testing::appliance_reply;
using testing::bytes_cell;
using testing::text_cell;

// Requester address that appliance_reply writes into each reply header. Each match_reply call
// below expects this same address, so the "another PC" case differs from it only in its last byte.
const Ipv4 kPc = {192, 0, 2, 10};
// Request key that scrambles the reply payloads. The foreign-key test derives other keys from it
// by adding at most 3 to a byte; its largest byte is 0x88, so those sums never wrap.
const Key kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST(Replies, DecodesTheWorkedExampleDatagram) {
  // A hand-written datagram decoded with the zero key. The assertions pin its announced length of
  // 7, its single cell (0,1) holding 1 and a matching checksum. A change to the header layout or
  // the cell encoding breaks this test first.
  const auto bytes = from_hex("0202 C0A8010A0000 0000000000000000 07000000 00010100000001 15F5");
  ASSERT_TRUE(bytes);
  const Datagram d = decode_datagram(*bytes, Key{});
  EXPECT_EQ(d.completeness, Completeness::kComplete);
  EXPECT_TRUE(d.checksum_ok);
  EXPECT_EQ(d.length, 7u);
  ASSERT_EQ(d.cells.size(), 1u);
  EXPECT_EQ(d.cells[0].group, 0);
  EXPECT_EQ(d.cells[0].item, 1);
  EXPECT_EQ(d.cells[0].value, std::vector<std::uint8_t>{1});
}

TEST(Replies, CompletenessOfCutAndOversizedDatagrams) {
  const auto full =
      appliance_reply(2, 4, kPc, kKey, {bytes_cell(3, 2, {1}), bytes_cell(0, 1, {1})});
  // The 36 bytes are 20 header, 14 payload and 2 checksum bytes, so each one-byte cell takes 7
  // payload bytes. The cuts below fall in turn at 19 (inside the header), 30 (inside the payload)
  // and size-1 (inside the checksum).
  ASSERT_EQ(full.size(), 20u + 14u + 2u);
  // A bare header rewritten to announce 1005 payload bytes. It is expected as kTooLong, not
  // kShortPayload, so an oversized announcement is classed before the missing bytes are counted.
  std::vector<std::uint8_t> too_long(full.begin(), full.begin() + 20);
  too_long[16] = 0xED;  // 1005 bytes announced
  too_long[17] = 0x03;
  // Header with no payload and no checksum bytes. It is still expected complete and with
  // checksum_ok true.
  std::vector<std::uint8_t> header_only(20, 0);
  header_only[0] = 1;
  header_only[1] = 1;
  const struct {
    std::vector<std::uint8_t> bytes;
    Completeness completeness;
    bool checksum_ok;
  } cases[] = {
      {full, Completeness::kComplete, true},
      {std::vector<std::uint8_t>(full.begin(), full.begin() + 19), Completeness::kShortHeader,
       false},
      {std::vector<std::uint8_t>(full.begin(), full.begin() + 30), Completeness::kShortPayload,
       false},
      {std::vector<std::uint8_t>(full.begin(), full.end() - 1), Completeness::kNoChecksum, false},
      {too_long, Completeness::kTooLong, false},
      {header_only, Completeness::kComplete, true},  // a discovery request needs no checksum
  };
  // The rows have no names and differ mainly in length, so each failure prints the byte count of
  // its case.
  for (const auto& c : cases) {
    const Datagram d = decode_datagram(c.bytes, kKey);
    EXPECT_EQ(d.completeness, c.completeness) << c.bytes.size() << " bytes";
    EXPECT_EQ(d.checksum_ok, c.checksum_ok) << c.bytes.size() << " bytes";
  }
}

TEST(Replies, ABadChecksumIsReportedAndTheCellsAreStillShown) {
  auto bytes = appliance_reply(2, 4, kPc, kKey, {bytes_cell(3, 2, {1}), bytes_cell(0, 1, {0})});
  // Inverting the last checksum byte leaves the payload untouched. The stored checksum then
  // differs from the computed expected value, and only that differs.
  bytes.back() ^= 0xFF;
  const Datagram d = decode_datagram(bytes, kKey);
  EXPECT_FALSE(d.checksum_ok);
  EXPECT_NE(d.checksum, d.expected);
  // Decoding does not stop at a bad checksum. Both cells come back, so a caller can still show
  // what a rejected reply held.
  ASSERT_EQ(d.cells.size(), 2u);
  EXPECT_EQ(d.cells[1].value, std::vector<std::uint8_t>{0});
}

TEST(Replies, AValueRunningPastThePayloadKeepsOnlyItsPresentBytes) {
  // One cell whose length field says 100 while only 3 value bytes follow, checksum matching.
  auto bytes = *from_hex("0207 000000000000 0000000000000000 09000000 303164000000414243");
  // The checksum is computed over the 9 payload bytes that follow the 20-byte header and is then
  // appended. That leaves one defect only: the cell whose length field runs past the payload.
  const std::uint8_t* sum = protocol::packet_checksum(std::span(bytes).subspan(20, 9));
  bytes.push_back(sum[0]);
  bytes.push_back(sum[1]);
  const Datagram d = decode_datagram(bytes, Key{});
  EXPECT_TRUE(d.checksum_ok);
  ASSERT_EQ(d.cells.size(), 1u);
  // declared keeps the length as sent (100), while value holds only the 3 bytes present.
  // cells_fill_payload reports that mismatch as false.
  EXPECT_EQ(d.cells[0].declared, 100u);
  EXPECT_EQ(d.cells[0].value, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  EXPECT_FALSE(cells_fill_payload(d));
}

TEST(Replies, LongValuesAreKeptWhole) {
  // The appliance keeps 50 bytes of what it receives; the PC reads its replies whole.
  const std::string status(99, 's');
  // The 99-character value is longer than the 50 bytes the appliance keeps of what it receives.
  // match_reply must return it unshortened.
  const auto bytes = appliance_reply(2, 2, kPc, kKey, {text_cell(5, 2, status)});
  // The expectation is given as command, subcode, requester address and key, in the same order as
  // appliance_reply's arguments.
  const auto cells = match_reply(bytes, {2, 2, kPc, kKey});
  ASSERT_TRUE(cells);
  ASSERT_EQ(cells->size(), 1u);
  EXPECT_EQ(std::string((*cells)[0].value.begin(), (*cells)[0].value.end()), status);
}

TEST(Replies, OnlyTheReplyToThisRequestMatches) {
  const std::vector<RequestCell> cells = {bytes_cell(3, 2, {1}), bytes_cell(0, 1, {1}),
                                          text_cell(4, 2, "model"), text_cell(0, 2, "1.0.6")};
  const Key other_key = {0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89};
  // Flips the lowest bit of the first of the two checksum bytes and leaves the payload intact.
  auto bad_checksum = appliance_reply(2, 2, kPc, kKey, cells);
  bad_checksum[bad_checksum.size() - 2] ^= 1;
  // A separate unaltered copy, so "cut short" truncates a valid reply. Dropping 3 bytes removes
  // both checksum bytes and one payload byte.
  const auto good = appliance_reply(2, 2, kPc, kKey, cells);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool matches;
  } cases[] = {
      {"the reply", good, true},
      {"another command", appliance_reply(5, 2, kPc, kKey, cells), false},
      {"another subcode", appliance_reply(2, 4, kPc, kKey, cells), false},
      {"another PC", appliance_reply(2, 2, {192, 0, 2, 11}, kKey, cells), false},
      {"another PC's key", appliance_reply(2, 2, kPc, other_key, cells), false},
      {"a bad checksum", bad_checksum, false},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 3), false},
  };
  for (const auto& c : cases) {
    // Each row changes one part of the expectation (2, 2, kPc, kKey) or damages the bytes. Only
    // the unchanged reply may match.
    EXPECT_EQ(match_reply(c.bytes, {2, 2, kPc, kKey}).has_value(), c.matches) << c.what;
  }
}

// A second utility on this PC asking the same appliance gets replies that name the same address;
// only the key tells them apart. A short status reply scrambled with a foreign key is either
// refused or, where the keys differ only in bits that leave its bytes unchanged, the very same
// bytes: it never passes as a reply with other cells or values.
TEST(Replies, RepliesScrambledWithAnotherKeyNeverPassAsOtherCells) {
  // Four reply shapes, one of them a single one-byte cell, each tried against 4095 derived keys.
  const struct {
    std::uint8_t command;
    std::uint8_t subcode;
    std::vector<RequestCell> cells;
  } kinds[] = {
      {5, 2, {bytes_cell(0, 1, {1}), bytes_cell(11, 3, {1})}},
      {5, 2, {bytes_cell(0, 1, {0})}},
      {2, 4, {bytes_cell(5, 0, {1}), bytes_cell(3, 2, {1}), bytes_cell(0, 1, {1})}},
      {6, 2, {bytes_cell(0, 1, {2}), bytes_cell(3, 2, {1})}},
  };
  for (const auto& kind : kinds) {
    // The reply scrambled with our own key must match first. Every foreign-key result is compared
    // against it.
    const auto ours =
        match_reply(appliance_reply(kind.command, kind.subcode, kPc, kKey, kind.cells),
                    {kind.command, kind.subcode, kPc, kKey});
    ASSERT_TRUE(ours);
    int refused = 0;
    for (unsigned seed = 1; seed < 4096; ++seed) {
      Key other = kKey;
      for (std::size_t i = 0; i < other.size(); ++i) {
        // Bit i of seed adds 1 to key byte i, and bit i+5 adds 2 to byte i. For example, seed 32
        // sets only bit 5, which adds 2 to byte 0 and 1 to byte 5. Every bit 0 to 11 touches some
        // byte and seed is never zero, so each derived key differs from kKey.
        other[i] =
            static_cast<std::uint8_t>(other[i] + ((seed >> i) & 1u) + ((seed >> (i + 4)) & 2u));
      }
      const auto foreign =
          match_reply(appliance_reply(kind.command, kind.subcode, kPc, other, kind.cells),
                      {kind.command, kind.subcode, kPc, kKey});
      // A refused foreign reply is counted and skipped; only replies that get through are compared
      // below.
      if (!foreign) {
        ++refused;
        continue;
      }
      // An accepted foreign reply must carry exactly our cells. ASSERT leaves the test on a count
      // mismatch before the loop could index past the shorter list.
      ASSERT_EQ(foreign->size(), ours->size()) << "reply " << int{kind.command};
      for (std::size_t i = 0; i < ours->size(); ++i) {
        EXPECT_EQ((*foreign)[i].group, (*ours)[i].group);
        EXPECT_EQ((*foreign)[i].item, (*ours)[i].item);
        EXPECT_EQ((*foreign)[i].value, (*ours)[i].value);
      }
    }
    // At least one foreign key per shape must be refused, so this test fails if match_reply
    // ignores the key.
    EXPECT_GT(refused, 0);
  }
}

TEST(Replies, DiscoveryRepliesMatchWithTheZeroKey) {
  const auto bytes = appliance_reply(1, 2, kPc, Key{}, {text_cell(2, 0, "m")});
  EXPECT_TRUE(match_reply(bytes, {1, 2, kPc, Key{}}));
}

TEST(Replies, HexRoundTripAndMalformedHex) {
  const std::vector<std::uint8_t> data = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(to_hex(data), "007f80ff");
  // Spaces, colons and newlines between byte pairs are skipped, and upper- and lower-case digits
  // both parse.
  EXPECT_EQ(from_hex("00 7F:80\nff"), data);
  // Refused in turn: an odd digit count, a non-hex character, a separator splitting one byte's two
  // digits, and non-hex letters.
  for (const char* bad : {"0", "0g", "0 0", "zz"}) {
    EXPECT_FALSE(from_hex(bad)) << bad;
  }
  // An empty string is valid input and yields an empty vector, not a failure.
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
}

TEST(Replies, FindCellTakesTheFirstOfTwins) {
  // Two cells share (3,0). find_cell returns the one earlier in the vector.
  const std::vector<Cell> cells = {{3, 0, {'a'}}, {3, 0, {'b'}}, {0, 1, {}}};
  ASSERT_NE(find_cell(cells, 3, 0), nullptr);
  EXPECT_EQ(find_cell(cells, 3, 0)->value, std::vector<std::uint8_t>{'a'});
  EXPECT_EQ(find_cell(cells, 9, 9), nullptr);
  // Cell (0,1) is present but holds no bytes, and cell_byte still yields nothing.
  EXPECT_FALSE(cell_byte(cells, 0, 1));  // empty value
}

}  // namespace
}  // namespace vesk::setup
