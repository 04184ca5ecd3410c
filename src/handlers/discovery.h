// The discovery reply (1/2) and the start-up announcement (1/7).
#pragma once

#include <cstdint>
#include <span>

#include "protocol/packet.h"

namespace vesk::handlers {

// Each returns its own static 1024-byte datagram buffer and stores the length, or null when the
// interface name is null or get_interface_info fails.
const std::uint8_t* build_discovery_reply(const char* ifname, std::uint8_t command,
                                          std::uint8_t subcode, const protocol::Address& requester,
                                          std::span<const std::uint8_t, 8> key,
                                          std::uint32_t* datagram_length);
const std::uint8_t* build_startup_announcement(const char* ifname, std::uint32_t* datagram_length);

}  // namespace vesk::handlers
