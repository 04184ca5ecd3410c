// The cell list: parsing a payload (the 50-byte cut, offsets, short payloads, huge lengths),
// look-up, appending, releasing (also a circular list) and the text helpers.
#include "protocol/cell_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "support/capture.h"

namespace vesk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put_cell(Bytes& payload, std::uint8_t group, std::uint8_t item, std::uint32_t length,
              const Bytes& value) {
  payload.push_back(group);
  payload.push_back(item);
  std::uint8_t bytes[4];
  store_u32le(bytes, length);
  payload.insert(payload.end(), bytes, bytes + 4);
  payload.insert(payload.end(), value.begin(), value.end());
}

// Parses an unscrambled payload with the all-zero key and its own checksum.
CellList parse(Bytes payload) {
  const std::uint8_t* sum = packet_checksum(payload);
  const Checksum checksum = {sum[0], sum[1]};
  return cell_list_parse(payload, Key{}, checksum);
}

std::vector<std::string> tags(CellList list) {
  std::vector<std::string> out;
  for (const PacketCell* cell = list; cell != nullptr; cell = cell->next) {
    out.push_back(std::to_string(cell->group) + "," + std::to_string(cell->item) + ":" +
                  std::to_string(cell->length));
  }
  return out;
}

TEST(CellListParse, LongValueIsCutAndTheNextCellFoundByTheDeclaredLength) {
  Bytes long_value(60);
  for (std::size_t i = 0; i < long_value.size(); ++i) {
    long_value[i] = static_cast<std::uint8_t>('A' + i % 26);
  }
  Bytes payload;
  put_cell(payload, 3, 0, 60, long_value);
  put_cell(payload, 3, 1, 3, {'x', 'y', 'z'});
  ASSERT_EQ(payload[66], 3);  // the second cell starts 66 bytes on
  CellList list = parse(payload);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(tags(list), (std::vector<std::string>{"3,0:50", "3,1:3"}));
  EXPECT_EQ(Bytes(list->value, list->value + 50),
            Bytes(long_value.begin(), long_value.begin() + 50));
  EXPECT_EQ(list->value[50], 0);   // still a terminated text
  EXPECT_EQ(list->declared, 60U);  // a handler can tell that the value was cut
  EXPECT_STREQ(list->next->text(), "xyz");
  EXPECT_EQ(list->next->declared, 3U);
  EXPECT_EQ(list->next->prev, list);
  cell_list_free(list);
}

TEST(CellListParse, ShortAndOddPayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    std::vector<std::string> tags;
  };
  Bytes zero_then_one;
  put_cell(zero_then_one, 1, 2, 0, {});
  put_cell(zero_then_one, 1, 3, 1, {9});
  Bytes huge;  // a length near 2^32 ends the parse after its cell instead of wrapping around
  put_cell(huge, 4, 4, 0xFFFFFFFFu, {1, 2, 3});
  put_cell(huge, 5, 5, 1, {1});
  Bytes past_end;  // a cell whose value runs past the payload reads zeros there
  put_cell(past_end, 6, 6, 10, {'a', 'b'});
  const Case cases[] = {
      {"zero length then one byte", zero_then_one, {"1,2:0", "1,3:1"}},
      {"three bytes", {7, 8, 2}, {"7,8:2"}},
      {"one byte", {7}, {"7,0:0"}},
      {"length near 2^32", huge, {"4,4:50"}},
      {"value past the payload", past_end, {"6,6:10"}},
  };
  for (const Case& c : cases) {
    CellList list = parse(c.payload);
    EXPECT_EQ(tags(list), c.tags) << c.name;
    cell_list_free(list);
  }

  CellList list = parse(past_end);
  EXPECT_EQ(Bytes(list->value, list->value + 10), (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}));
  cell_list_free(list);
  list = parse({7, 8, 2});
  EXPECT_EQ(list->value[0], 0);
  EXPECT_EQ(list->value[1], 0);
  cell_list_free(list);
}

TEST(CellListParse, ChecksumMismatchAllocatesNothingAndKeepsThePayload) {
  Bytes payload;
  put_cell(payload, 3, 0, 2, {'h', 'i'});
  const Bytes before = payload;
  const std::uint8_t* sum = packet_checksum(payload);
  const Checksum wrong = {static_cast<std::uint8_t>(sum[0] ^ 0xFF), sum[1]};
  EXPECT_EQ(cell_list_parse(payload, Key{1, 1, 1, 1, 1, 1, 1, 1}, wrong), nullptr);
  EXPECT_EQ(payload, before);  // not unscrambled when rejected
}

TEST(CellListParse, ChecksumIsOverTheScrambledBytes) {
  Bytes payload;
  put_cell(payload, 3, 1, 4, {'p', 'a', 's', 's'});
  const Key key = {1, 2, 3, 4, 5, 6, 7, 9};
  packet_scramble(key, payload);
  const std::uint8_t* sum = packet_checksum(payload);
  const Checksum checksum = {sum[0], sum[1]};
  CellList list = cell_list_parse(payload, key, checksum);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->text(), "pass");
  cell_list_free(list);
}

// A list parsed while another is still held gets nodes of its own: both keep their values, and
// releasing them in either order leaves the next parse whole. (The daemon holds one request list
// at a time; the setup command line holds several.)
TEST(CellListParse, ListsHeldAtTheSameTimeKeepTheirOwnValues) {
  Bytes first_payload;
  put_cell(first_payload, 3, 0, 5, {'a', 'd', 'm', 'i', 'n'});
  put_cell(first_payload, 3, 1, 2, {'p', 'w'});
  Bytes second_payload;
  put_cell(second_payload, 3, 0, 4, {'r', 'o', 'o', 't'});
  put_cell(second_payload, 1, 2, 4, {192, 0, 2, 10});
  for (bool release_first_first : {true, false}) {
    CellList first = parse(first_payload);
    CellList second = parse(second_payload);
    CellList third = parse(first_payload);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(first->text(), "admin");
    EXPECT_STREQ(first->next->text(), "pw");
    EXPECT_STREQ(second->text(), "root");
    EXPECT_EQ(Bytes(second->next->value, second->next->value + 4), (Bytes{192, 0, 2, 10}));
    EXPECT_STREQ(third->next->text(), "pw");
    cell_list_free(release_first_first ? first : second);
    CellList again = parse(second_payload);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->text(), "root");
    EXPECT_STREQ((release_first_first ? second : first)->text(),
                 release_first_first ? "root" : "admin");
    cell_list_free(release_first_first ? second : first);
    cell_list_free(third);
    cell_list_free(again);
  }
}

// Serialising walks the links without counting them first: a list whose links run in a circle
// fills the buffer and is refused, with nothing written past it.
TEST(CellListSerialize, CircularListIsRefusedWithinTheBuffer) {
  const std::uint8_t byte = 7;
  CellList list = cell_append(nullptr, 1, 1, 1, &byte);
  list = cell_append(list, 1, 2, 1, &byte);
  list->next->next = list;
  std::vector<std::uint8_t> out(64 + 8, 0xEE);
  EXPECT_EQ(cell_list_serialize(list, std::span(out.data(), 64)), -1);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 64, out.end()),
            std::vector<std::uint8_t>(8, 0xEE));
  list->next->next = nullptr;
  cell_list_free(list);
}

TEST(CellFind, FirstMatchOnly) {
  const Bytes first = {'o', 'n', 'e'};
  const Bytes second = {'t', 'w', 'o'};
  CellList list = cell_append(nullptr, 3, 0, 3, first.data());
  list = cell_append(list, 3, 1, 0, nullptr);
  list = cell_append(list, 3, 0, 3, second.data());
  ASSERT_NE(cell_find(list, 3, 0), nullptr);
  EXPECT_STREQ(cell_find(list, 3, 0)->text(), "one");
  EXPECT_EQ(cell_find(list, 3, 1), list->next);
  EXPECT_EQ(cell_find(list, 0, 3), nullptr);  // group and item both must match
  EXPECT_EQ(cell_find(nullptr, 3, 0), nullptr);
  cell_list_free(list);
}

TEST(CellAppend, BuildsInCallOrderAndSerialisesThatWay) {
  const std::uint8_t a = 0xA1;
  const Bytes b = {0xB1, 0xB2};
  CellList list = cell_append(nullptr, 1, 1, 1, &a);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->prev, nullptr);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(cell_append(list, 2, 2, 2, b.data()), list);  // the first node stays the list
  list = cell_append(list, 3, 3, 0, nullptr);
  std::array<std::uint8_t, 64> out{};
  ASSERT_EQ(cell_list_serialize(list, out), 21);
  const Bytes expected = {1, 1, 1, 0, 0, 0, 0xA1, 2, 2, 2, 0, 0, 0, 0xB1, 0xB2, 3, 3, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 21), expected);
  EXPECT_EQ(list->next->next->prev, list->next);
  cell_list_free(list);
}

TEST(CellAppend, LargeValuesUpToTheNodeLimit) {
  const Bytes big(kCellValueMax, 'v');
  CellList list = cell_append(nullptr, 9, 0, kCellValueMax, big.data());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->length, kCellValueMax);
  EXPECT_EQ(list->value[kCellValueMax], 0);
  test::capture_start();
  EXPECT_EQ(cell_append(list, 9, 1, kCellValueMax + 1, big.data()), list);
  EXPECT_EQ(test::capture_stdout(), "cell (9,1) value of 10001 bytes over 10000, not added\n");
  EXPECT_EQ(list->next, nullptr);
  cell_list_free(list);
}

TEST(CellListFree, NullParsedAndCircularLists) {
  EXPECT_EQ(cell_list_free(nullptr), -1);

  Bytes payload;
  for (int i = 0; i < 168; ++i) {
    put_cell(payload, 1, static_cast<std::uint8_t>(i), 0, {});
  }
  CellList parsed = parse(payload);
  EXPECT_EQ(cell_list_size(parsed), 168u);
  EXPECT_EQ(cell_list_free(parsed), 0);  // the sanitizer build reports any node left behind

  const std::uint8_t v = 1;
  CellList circle = nullptr;
  for (int i = 0; i < 4; ++i) {
    circle = cell_append(circle, 0, static_cast<std::uint8_t>(i), 1, &v);
  }
  PacketCell* last = circle->next->next->next;
  last->next = circle;  // the last node points back to the first
  EXPECT_EQ(cell_list_size(circle), 4u);
  EXPECT_EQ(cell_list_free(circle), 0);

  CellList loop = cell_append(nullptr, 0, 0, 1, &v);
  loop = cell_append(loop, 0, 1, 1, &v);
  loop = cell_append(loop, 0, 2, 1, &v);
  loop->next->next->next = loop->next;  // a circle that does not include the first node
  EXPECT_EQ(cell_list_size(loop), 3u);
  EXPECT_EQ(cell_list_free(loop), 0);
}

// A parsed list may carry nodes appended behind it, and its links may have been made into a
// circle: each node is released once (the sanitizer build reports a leak or a second release),
// and the parse's own store is free again for the next parse.
TEST(CellListFree, ParsedListsWithAppendedNodesOrCircles) {
  Bytes payload;
  for (int i = 0; i < 3; ++i) {
    put_cell(payload, 1, static_cast<std::uint8_t>(i), 2, {'a', 'b'});
  }
  const std::uint8_t v = 7;

  CellList tail = parse(payload);
  tail = cell_append(tail, 2, 0, 1, &v);
  tail = cell_append(tail, 2, 1, 1, &v);
  EXPECT_EQ(cell_list_size(tail), 5u);
  EXPECT_EQ(cell_list_free(tail), 0);

  CellList circle = parse(payload);
  circle->next->next->next = circle;  // the last parsed node points back to the first
  EXPECT_EQ(cell_list_size(circle), 3u);
  EXPECT_EQ(cell_list_free(circle), 0);

  CellList back = parse(payload);
  back = cell_append(back, 2, 0, 1, &v);
  back->next->next->next->next = back->next;  // the appended node points back into the parse
  EXPECT_EQ(cell_list_size(back), 4u);
  EXPECT_EQ(cell_list_free(back), 0);

  // Released each time: a new parse holds values of its own, not cut short or shared.
  CellList again = parse(payload);
  EXPECT_EQ(tags(again), (std::vector<std::string>{"1,0:2", "1,1:2", "1,2:2"}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->next->value)), "ab");
  EXPECT_EQ(cell_list_free(again), 0);
}

TEST(CellListDump, NullListMessage) {
  test::capture_start();
  cell_list_dump(nullptr);
  const std::uint8_t v = 1;
  CellList list = cell_append(nullptr, 0, 0, 1, &v);
  cell_list_dump(list);
  EXPECT_EQ(test::capture_stdout(), "packet cell is NULL !!\n");
  cell_list_free(list);
  EXPECT_EQ(trace_dump(1, &v), 1);
}

TEST(IntToText, DecimalInOneSharedBuffer) {
  EXPECT_STREQ(int_to_text(0), "0");
  EXPECT_STREQ(int_to_text(-2147483647 - 1), "-2147483648");
  const char* first = int_to_text(12);
  EXPECT_EQ(int_to_text(34), first);
  EXPECT_STREQ(first, "34");
}

}  // namespace
}  // namespace vesk::protocol
