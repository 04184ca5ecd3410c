// Datagrams for the handler tests: requests built from cells, replies decoded with the protocol's
// decoder as the setup utility decodes them, and a dispatch frame whose sends are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "handlers/frame.h"
#include "protocol/cell_list.h"
#include "protocol/codec.h"
#include "protocol/packet.h"

namespace vesk::test {

struct Cell {
  std::uint8_t group;
  std::uint8_t item;
  std::string value;

  bool operator==(const Cell&) const = default;
};

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) {
    out.push_back(static_cast<char>(v));
  }
  return out;
}

inline std::string byte(int value) {
  return bytes({value});
}

inline void PrintTo(const Cell& cell, std::ostream* os) {
  *os << "(" << int(cell.group) << "," << int(cell.item) << ")=";
  for (unsigned char c : cell.value) {
    if (c >= 0x20 && c < 0x7f) {
      *os << c;
    } else {
      *os << "\\x" << std::hex << int(c) << std::dec;
    }
  }
}

// A decoded reply: its header and cells.
struct Reply {
  protocol::Decoded header;
  std::vector<Cell> cells;
};

// Decodes a datagram of `length` bytes with the key; fails the test when it is cut, carries
// bytes past its checksum, has a wrong checksum or cells that do not fill its payload.
inline Reply decode(const std::uint8_t* datagram, std::uint32_t length, const protocol::Key& key) {
  Reply reply;
  EXPECT_NE(datagram, nullptr);
  if (datagram == nullptr) {
    return reply;
  }
  const auto decoded = protocol::decode(std::span(datagram, length), key);
  EXPECT_TRUE(decoded && decoded->intact() && decoded->trailing == 0 &&
              protocol::cells_fill_payload(*decoded))
      << "not a whole datagram of " << length << " bytes";
  if (!decoded) {
    return reply;
  }
  reply.header = *decoded;
  for (const protocol::Cell& c : decoded->cells) {
    reply.cells.push_back({c.group, c.item, std::string(c.value.begin(), c.value.end())});
  }
  return reply;
}

// A request packet owning its cells.
struct Request {
  protocol::Packet packet;

  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() { protocol::cell_list_free(packet.cells); }

  Request& add(std::uint8_t group, std::uint8_t item, const std::string& value) {
    packet.cells = protocol::cell_append(packet.cells, group, item,
                                         static_cast<std::uint32_t>(value.size()), value.data());
    return *this;
  }
};

// The datagrams the routes sent through a frame made by frame_for, in order. Each send also prints
// "<sent>", so that a test sees where it happened among the traces.
inline std::vector<std::vector<std::uint8_t>>& sent() {
  static std::vector<std::vector<std::uint8_t>> datagrams;
  return datagrams;
}
inline constexpr const char* kSentMark = "<sent>\n";

inline int record_send(std::uint32_t length, int /*socket*/, const std::uint8_t* datagram) {
  sent().emplace_back(datagram, datagram + length);
  std::printf("%s", kSentMark);
  return 1;
}

// A frame for the request with eth0 active, whose sends are recorded; the record starts empty.
inline handlers::DispatchFrame frame_for(Request& request, const protocol::Address& requester) {
  sent().clear();
  handlers::DispatchFrame frame;
  frame.request = &request.packet;
  frame.requester_addr = requester;
  frame.ifname = "eth0";
  frame.send = record_send;
  return frame;
}

// The sent datagram at `index`, decoded with the request's key.
inline Reply sent_reply(std::size_t index, const protocol::Key& key) {
  EXPECT_LT(index, sent().size());
  if (index >= sent().size()) {
    return {};
  }
  const std::vector<std::uint8_t>& datagram = sent()[index];
  return decode(datagram.data(), static_cast<std::uint32_t>(datagram.size()), key);
}

inline constexpr protocol::Address kRequester = {192, 0, 2, 200, 0, 0};
inline constexpr protocol::Key kKey = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

}  // namespace vesk::test
