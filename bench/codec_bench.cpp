// What the codec costs per datagram next to its floor, the MD5 digest over the same bytes: a
// full-size datagram (1002 payload bytes) and a typical reply (a dozen short cells), each built
// and then validated as the daemon receives it.
#include <benchmark/benchmark.h>
#include <nettle/md5.h>

#include <cstdint>
#include <vector>

#include "protocol/cell_list.h"
#include "protocol/packet.h"

namespace {

using vesk::protocol::Address;
using vesk::protocol::CellList;
using vesk::protocol::Key;
using vesk::protocol::Packet;

const Address kMac = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
const Key kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A full-size datagram: 17 cells of 50 bytes and one of 44 fill 1002 payload bytes, the most a
// built datagram can carry (1024 bytes in all).
CellList full_request_cells() {
  const std::vector<std::uint8_t> value(50, 'v');
  CellList cells = nullptr;
  for (int i = 0; i < 17; ++i) {
    cells = vesk::protocol::cell_append(cells, 3, static_cast<std::uint8_t>(i), 50, value.data());
  }
  return vesk::protocol::cell_append(cells, 4, 0, 44, value.data());
}

// A typical reply: status bytes, a few short texts and addresses, about 150 bytes.
CellList typical_reply_cells() {
  const std::uint8_t one = 1;
  const std::uint8_t ip[4] = {192, 0, 2, 10};
  CellList cells = vesk::protocol::cell_append(nullptr, 0, 1, 1, &one);
  cells = vesk::protocol::cell_append(cells, 3, 2, 1, &one);
  for (std::uint8_t item = 0; item < 4; ++item) {
    cells = vesk::protocol::cell_append(cells, 2, item, 12, "text-value-x");
  }
  for (std::uint8_t item = 2; item < 6; ++item) {
    cells = vesk::protocol::cell_append(cells, 1, item, 4, ip);
  }
  cells = vesk::protocol::cell_append(cells, 1, 1, 6, kMac.data());
  return vesk::protocol::cell_append(cells, 1, 6, 20, "192.0.2.1\r\n192.0.2.2");
}

// A request to the benchmark's appliance with the given cells.
Packet request(CellList cells) {
  Packet packet;
  packet.command = 5;
  packet.subcode = 1;
  packet.address = kMac;
  packet.key = kKey;
  packet.cells = cells;
  return packet;
}

std::vector<std::uint8_t> build(CellList cells) {
  Packet packet = request(cells);
  std::uint32_t length = 0;
  const std::uint8_t* datagram = vesk::protocol::packet_build(&packet, kKey, &length);
  return std::vector<std::uint8_t>(datagram, datagram + length);
}

void build_and_receive(benchmark::State& state, CellList (*make)()) {
  CellList cells = make();
  Packet packet = request(cells);
  std::uint32_t length = 0;
  for (auto _ : state) {
    const std::uint8_t* datagram = vesk::protocol::packet_build(&packet, kKey, &length);
    Packet* received = vesk::protocol::packet_receive(std::span(datagram, length), &kMac);
    benchmark::DoNotOptimize(received);
    vesk::protocol::cell_list_free(received->cells);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  state.counters["datagram_bytes"] = length;
  vesk::protocol::cell_list_free(cells);
}

// The floor: a build and a receive digest the payload once each.
void md5_twice(benchmark::State& state, CellList (*make)()) {
  CellList cells = make();
  const std::vector<std::uint8_t> datagram = build(cells);
  vesk::protocol::cell_list_free(cells);
  const std::size_t payload = datagram.size() - 22;
  std::uint8_t digest[MD5_DIGEST_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      md5_ctx context;
      md5_init(&context);
      md5_update(&context, payload, datagram.data() + 20);
      md5_digest(&context, sizeof digest, digest);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(datagram.size()));
  state.counters["datagram_bytes"] = static_cast<double>(datagram.size());
}

BENCHMARK_CAPTURE(build_and_receive, full_request, full_request_cells);
BENCHMARK_CAPTURE(md5_twice, full_request, full_request_cells);
BENCHMARK_CAPTURE(build_and_receive, typical_reply, typical_reply_cells);
BENCHMARK_CAPTURE(md5_twice, typical_reply, typical_reply_cells);

}  // namespace
