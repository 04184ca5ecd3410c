// Test helper: datagrams as the appliance sends them, built with the protocol layer, so that the
// setup command line's decoding is checked against the one encoder and not against itself.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/codec.h"
#include "setup/arguments.h"
#include "setup/requests.h"

namespace vesk::setup::testing {

// A reply: header address = requester's IPv4 address and 2 zero bytes, header key zero, payload
// scrambled with the request's key.
inline std::vector<std::uint8_t> appliance_reply(std::uint8_t command, std::uint8_t subcode,
                                                 const Ipv4& requester, const Key& key,
                                                 const std::vector<RequestCell>& cells) {
  const protocol::Header header = {
      command, subcode, {requester[0], requester[1], requester[2], requester[3], 0, 0}, {}};
  std::vector<std::uint8_t> datagram(protocol::kDatagramMax);
  datagram.resize(protocol::encode(header, cells, key, datagram));
  return datagram;
}

inline RequestCell bytes_cell(std::uint8_t group, std::uint8_t item,
                              std::vector<std::uint8_t> value) {
  return {group, item, std::move(value)};
}

inline RequestCell text_cell(std::uint8_t group, std::uint8_t item, const std::string& text) {
  return {group, item, std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace vesk::setup::testing
