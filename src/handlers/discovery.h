// The discovery reply (1/2) and the start-up announcement (1/7).
#pragma once

#include <cstdint>
#include <span>

#include "protocol/packet.h"
#include "sysinfo/interface_info.h"

namespace vesk::handlers {

// Whom a discovery reply answers and on which interface: its header's kind, the requester's
// address, the key that scrambles it, and the interface name it reports.
struct DiscoveryAnswer {
  const char* ifname;
  std::uint8_t command;
  std::uint8_t subcode;
  protocol::Address requester;
  protocol::Key key;
};

// Each returns its own static 1024-byte datagram buffer and stores the length, or null when the
// interface name is null or get_interface_info fails.
const std::uint8_t* build_discovery_reply(const DiscoveryAnswer& answer,
                                          std::uint32_t* datagram_length);
const std::uint8_t* build_startup_announcement(const char* ifname, std::uint32_t* datagram_length);

// eth0's address and netmask as the repeated look-up gave them; a null text gives 4 zero bytes.
struct Eth0Texts {
  const char* address;
  const char* netmask;
};

// The part of build_discovery_reply after the interface look-ups: reads the producer, lays out
// the 16 cells from the record and assembles the datagram in the discovery buffer.
const std::uint8_t* build_discovery_from_record(const sysinfo::InterfaceInfo& info,
                                                const DiscoveryAnswer& answer,
                                                const Eth0Texts& eth0,
                                                std::uint32_t* datagram_length);

// The part of build_startup_announcement after the interface look-up.
const std::uint8_t* build_announcement_from_record(const sysinfo::InterfaceInfo& info,
                                                   std::uint32_t* datagram_length);

// Serialises the header's cells, scrambles them with the key, appends the checksum and writes
// the datagram into `out`. A datagram over 1024 bytes is not built: "warning ..... over buffer
// 1024" is printed and null returned, so it is never sent.
const std::uint8_t* assemble_datagram(protocol::Packet& header,
                                      std::span<const std::uint8_t, 8> key,
                                      std::span<std::uint8_t, protocol::kDatagramMax> out,
                                      std::uint32_t* datagram_length);

}  // namespace vesk::handlers
