// The codec on values: encode into a caller's buffer and decode with verdicts, against the worked
// example, against each other over random cells and keys, and at the edges of a datagram.
#include "protocol/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/seeded_random.h"
#include "support/table.h"

namespace vesk::protocol {
namespace {

namespace test = vesk::test;

using Bytes = std::vector<std::uint8_t>;

const Header kReplyHeader = {command::kServer, subcode::kReply, {0xC0, 0xA8, 0x01, 0x0A, 0, 0}, {}};
const Key kKey = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

// Fills a buffer of room bytes with 0xAA and keeps only the length encode reports. A refused
// encode reports 0, so the result is then empty, and the round-trip test asserts that this never
// happens.
Bytes encoded(const Header& header, const Cells& cells, const Key& key,
              std::size_t room = kDatagramMax) {
  Bytes out(room, 0xAA);
  const std::size_t length = encode(header, cells, key, out);
  out.resize(length);
  return out;
}

// Same 29 bytes as the packet_build worked example: a 20-byte header with payload length 7 at
// offset 16, one cell of 6 header bytes plus value 01, then two checksum bytes. The all-zero key
// leaves the payload unrotated.
TEST(Encode, WorkedExampleDatagram) {
  const Bytes expected = {0x02, 0x02, 0xC0, 0xA8, 0x01, 0x0A, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x15, 0xF5};
  // Prefilled with 0xAA so that any byte encode writes after the 29th shows up in the count below.
  std::array<std::uint8_t, kDatagramMax> out;
  out.fill(0xAA);
  ASSERT_EQ(encode(kReplyHeader, Cells{{0, 1, {1}}}, Key{}, out), expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 29), expected);
  // Nothing is written behind the datagram.
  EXPECT_EQ(std::count(out.begin() + 29, out.end(), 0xAA), static_cast<long>(out.size() - 29));
}

// Builds the same two cells once as a linked cell list and once as owned Cells with numeric pairs.
// The equality ties kHostName and kAddressMode to groups and items 2,1 and 1,0, and requires both
// encode overloads to lay out cells alike.
TEST(Encode, ACellListAndOwnedCellsGiveTheSameBytes) {
  const std::string text = "vesk-nas";
  CellList list = cell_append(nullptr, cells::discovery_reply::kHostName,
                              static_cast<std::uint32_t>(text.size()), text.data());
  const std::uint8_t mode = 1;
  list = cell_append(list, cells::discovery_reply::kAddressMode, 1, &mode);
  std::array<std::uint8_t, kDatagramMax> from_list{};
  const std::size_t length = encode(kReplyHeader, list, kKey, from_list);
  cell_list_free(list);
  const Bytes from_cells =
      encoded(kReplyHeader, {{2, 1, Bytes(text.begin(), text.end())}, {1, 0, {1}}}, kKey);
  ASSERT_EQ(length, from_cells.size());
  EXPECT_EQ(Bytes(from_list.begin(), from_list.begin() + length), from_cells);
}

// A payload of `payload` bytes in a buffer of `room` bytes: one cell of payload - 6 value bytes.
struct FitCase {
  const char* name;
  std::size_t payload;
  std::size_t room;
  bool fits;
};

void PrintTo(const FitCase& row, std::ostream* os) {
  *os << row.name;
}

class EncodeFit : public ::testing::TestWithParam<FitCase> {};

// Worked sizes: FullReplyBuffer is one cell of 996 value bytes, giving 1002 payload bytes and 1024
// in all. ExactlyTheRoomGiven needs 100 + 20 + 2 = 122 bytes, so 121 leaves no room for the
// checksum. A 10-byte buffer cannot hold even the 20-byte header.
TEST_P(EncodeFit, BuildsOnlyWhatFitsAndNeverWritesPastTheBuffer) {
  const FitCase& c = GetParam();
  // The buffer sits inside a larger one whose guard bytes must stay untouched.
  Bytes guarded(c.room + 16, 0xEE);
  // The span starts 8 bytes into the vector, leaving 8 guard bytes on each side of it.
  const std::span<std::uint8_t> out(guarded.data() + 8, c.room);
  const Cells cells = {{4, 5, Bytes(c.payload - kCellHeaderSize, 'v')}};
  const std::size_t length = encode(kReplyHeader, cells, kKey, out);
  EXPECT_EQ(length, c.fits ? c.payload + kHeaderSize + kChecksumSize : 0U);
  // The span began as 0xEE like the guards, so an all-zero span shows that encode cleared all of
  // it when refusing.
  if (!c.fits) {
    // No half-built datagram is left behind in the buffer.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
  }
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(guarded[i], 0xEE);
    EXPECT_EQ(guarded[guarded.size() - 1 - i], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, EncodeFit,
                         ::testing::Values(FitCase{"FullReplyBuffer", 1002, kDatagramMax, true},
                                           FitCase{"OneByteOverTheReplyBuffer", 1003, kDatagramMax,
                                                   false},
                                           FitCase{"ExactlyTheRoomGiven", 100, 122, true},
                                           FitCase{"NoRoomForTheChecksum", 100, 121, false},
                                           FitCase{"BufferSmallerThanAHeader", 6, 10, false}),
                         test::RowName());

// At most 11 cells of at most 69 bytes make at most 11 × 75 = 825 payload bytes, within the 1002 a
// datagram holds, so every round must encode. Values over 50 bytes also show that decode returns
// them whole.
TEST(EncodeDecode, RandomCellsAndKeysComeBackAsTheyWent) {
  test::SeededRandom random;
  for (int round = 0; round < 200; ++round) {
    Key key;
    random.fill(key);
    Cells cells(random.below(12));
    for (Cell& cell : cells) {
      cell.group = random.byte();
      cell.item = random.byte();
      cell.value = random.bytes(random.below(70));
      cell.declared = static_cast<std::uint32_t>(cell.value.size());
    }
    // The header's key field carries the same random key, and decode must report it back.
    const Header header = {command::kMaintenance, subcode::kRequest, {1, 2, 3, 4, 5, 6}, key};
    const Bytes datagram = encoded(header, cells, key);
    ASSERT_FALSE(datagram.empty());
    const auto d = decode(datagram, key);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->intact());
    // cells_fill_payload checks that the decoded cells account for the whole payload. trailing
    // counts bytes after the checksum and is zero for an untouched datagram.
    EXPECT_TRUE(cells_fill_payload(*d));
    EXPECT_EQ(d->trailing, 0U);
    EXPECT_EQ(d->address, header.address);
    EXPECT_EQ(d->key, key);
    ASSERT_EQ(d->cells.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(d->cells[i].group, cells[i].group);
      EXPECT_EQ(d->cells[i].item, cells[i].item);
      EXPECT_EQ(d->cells[i].value, cells[i].value);
      EXPECT_EQ(d->cells[i].declared, cells[i].declared);
    }
  }
}

// What decode says of a datagram cut or damaged in one way.
struct VerdictCase {
  const char* name;
  Bytes (*make)(const Bytes& full);
  bool decoded;
  Completeness completeness;
  bool checksum_ok;
  std::size_t cells;
};

void PrintTo(const VerdictCase& row, std::ostream* os) {
  *os << row.name;
}

class DecodeVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(DecodeVerdict, ReportsCompletenessChecksumAndCells) {
  // Two one-byte cells: a 14-byte payload, 36 bytes in all.
  const Bytes full = encoded(kReplyHeader, {{3, 2, {1}}, {0, 1, {1}}}, kKey);
  // 20 header bytes, two cells of 6 + 1 bytes each, and 2 checksum bytes.
  ASSERT_EQ(full.size(), 36U);
  const VerdictCase& c = GetParam();
  const auto d = decode(c.make(full), kKey);
  ASSERT_EQ(d.has_value(), c.decoded);
  if (!d) {
    return;
  }
  EXPECT_EQ(d->completeness, c.completeness);
  EXPECT_EQ(d->checksum_ok, c.checksum_ok);
  EXPECT_EQ(d->cells.size(), c.cells);
  // completeness_of, given the same bytes, must agree with the verdict decode reached.
  EXPECT_EQ(completeness_of(c.make(full)), c.completeness);
}

// Rows worked on the 36-byte datagram: 19 bytes falls short of the 20-byte header and decodes to
// nothing. 30 bytes stops inside the 14-byte payload, so no cells are read. 35 bytes holds the
// whole payload and both cells but only one checksum byte. A flipped last byte keeps the datagram
// complete with both cells, but the checksum fails.
INSTANTIATE_TEST_SUITE_P(
    Damage, DecodeVerdict,
    ::testing::Values(VerdictCase{"Whole", [](const Bytes& f) { return f; }, true,
                                  Completeness::kComplete, true, 2},
                      VerdictCase{"NineteenBytes",
                                  [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 19); },
                                  false, Completeness::kShortHeader, false, 0},
                      VerdictCase{"CutInsideThePayload",
                                  [](const Bytes& f) { return Bytes(f.begin(), f.begin() + 30); },
                                  true, Completeness::kShortPayload, false, 0},
                      VerdictCase{"OneChecksumByteMissing",
                                  [](const Bytes& f) { return Bytes(f.begin(), f.end() - 1); },
                                  true, Completeness::kNoChecksum, false, 2},
                      VerdictCase{"BadChecksumStillShowsTheCells",
                                  [](const Bytes& f) {
                                    Bytes b = f;
                                    b.back() ^= 0xFF;
                                    return b;
                                  },
                                  true, Completeness::kComplete, false, 2},
                      VerdictCase{"MorePayloadAnnouncedThanAnyDatagramHolds",
                                  [](const Bytes& f) {
                                    Bytes b(f.begin(), f.begin() + 20);
                                    // Little-endian 0x03ED is 1005, more than the 1002 payload
                                    // bytes a 1024-byte datagram holds. Only the 20 header bytes
                                    // are kept, so the verdict rests on the header alone.
                                    b[16] = 0xED;  // 1005 bytes
                                    b[17] = 0x03;
                                    return b;
                                  },
                                  true, Completeness::kTooLong, false, 0},
                      VerdictCase{"HeaderOnlyNeedsNoChecksum",
                                  [](const Bytes&) {
                                    // Twenty bytes with payload length zero: a header with nothing
                                    // behind it counts as complete, and its checksum as correct,
                                    // without any checksum bytes.
                                    Bytes b(20, 0);
                                    b[0] = 1;
                                    b[1] = 1;
                                    return b;
                                  },
                                  true, Completeness::kComplete, true, 0}),
    test::RowName());

// One byte appended after the checksum still decodes intact and is counted in trailing.
TEST(Decode, TrailingBytesAreCountedAndTheWrongKeyOverrunsThePayload) {
  Bytes datagram = encoded(kReplyHeader, {{3, 2, {1}}, {0, 1, {1}}}, kKey);
  datagram.push_back(0xEE);
  const auto d = decode(datagram, kKey);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->intact());
  EXPECT_EQ(d->trailing, 1U);
  // The two cells are 3,2 and 0,1, so kResult must name one of them and kTimeSet neither.
  ASSERT_NE(find_cell(d->cells, cells::setup_reply::kResult), nullptr);
  EXPECT_EQ(find_cell(d->cells, cells::setup_reply::kTimeSet), nullptr);
  // The checksum is over the scrambled bytes, so it passes with any key; the cells do not.
  const auto wrong = decode(datagram, Key{1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(wrong->checksum_ok);
  // The wrong key rotates the bytes differently on unscrambling, so the cell lengths read no
  // longer add up to the payload.
  EXPECT_FALSE(cells_fill_payload(*wrong));
}

TEST(EncodeDecode, ThreadsAtOnceEachGetTheirOwnDatagramsAndCells) {
  // vesk-setup serve encodes and decodes on several threads at once (its watcher and its readers
  // of server information): nothing may be shared between them, neither a checksum buffer nor the
  // daemon's parse arena. The threads start together and each checks every datagram it decodes.
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  // The threads spin on this flag so that all of them start encoding together instead of one after
  // another as they are created.
  std::atomic<bool> go{false};
  std::array<int, kThreads> wrong{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong, &go] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRounds; ++round) {
        // Value lengths run from 1 to 60, and the fill byte and key vary per thread and round, so
        // a decode fed another thread's data would not match.
        const Bytes value(1 + (t * 7 + round) % 60, static_cast<std::uint8_t>(t * 16 + round));
        const Key key = {static_cast<std::uint8_t>(t + 1), 3, 5, 7, 1, 2, 3,
                         static_cast<std::uint8_t>(round)};
        std::array<std::uint8_t, kDatagramMax> out{};
        const std::size_t length =
            encode(kReplyHeader, Cells{{4, 5, value}, {0, 1, {1}}}, key, out);
        const auto d = decode(std::span(out.data(), length), key);
        const bool right = d && d->intact() && d->cells.size() == 2 && d->cells[0].value == value;
        // Each thread writes only its own slot, and the array is read only after every join.
        wrong[static_cast<std::size_t>(t)] += right ? 0 : 1;
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) {
    thread.join();
  }
  // All zeros means that no thread saw a single wrong decode in its 3000 rounds.
  EXPECT_EQ(wrong, (std::array<int, kThreads>{}));
}

}  // namespace
}  // namespace vesk::protocol
