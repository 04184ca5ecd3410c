// The discovery reply and the start-up announcement. Not built yet: both return null, so nothing
// is sent.
#include "handlers/discovery.h"

namespace vesk::handlers {

const std::uint8_t* build_discovery_reply(const char* /*ifname*/, std::uint8_t /*command*/,
                                          std::uint8_t /*subcode*/,
                                          const protocol::Address& /*requester*/,
                                          std::span<const std::uint8_t, 8> /*key*/,
                                          std::uint32_t* /*datagram_length*/) {
  return nullptr;
}

const std::uint8_t* build_startup_announcement(const char* /*ifname*/,
                                               std::uint32_t* /*datagram_length*/) {
  return nullptr;
}

}  // namespace vesk::handlers
