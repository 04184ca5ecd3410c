// The discovery reply and the start-up announcement: the appliance's identity and the network
// settings of the active interface, from one get_interface_info call, in a fixed cell order.
//
// Neither is protected: a discovery request carries no key (the reply is scrambled with the
// request's all-zero key) and the announcement has an all-zero key of its own. Each builder owns
// its datagram buffer, apart from the shared reply buffer of packet_build.
#include "handlers/discovery.h"

#include <arpa/inet.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "protocol/cell_list.h"
#include "protocol/codec.h"
#include "sysinfo/identity.h"

namespace vesk::handlers {

namespace {

// The discovery reply's datagram; each build overwrites it, and the route sends it at once.
std::array<std::uint8_t, protocol::kDatagramMax> discovery_buffer;
// The start-up announcement's datagram, built and sent once at start-up.
std::array<std::uint8_t, protocol::kDatagramMax> announcement_buffer;

// The interface a builder reports on. With no active interface (eth0's link speed or duplex is
// not one the daemon knows) the name is empty; eth0, the only interface that can be active, stands
// in for it, as it does for the address check of requests, so that the appliance can still be
// found. Its replies then leave by the routing table.
const char* reported_interface(const char* ifname) {
  return ifname[0] != '\0' ? ifname : "eth0";
}

// The length of a text held in a fixed field, never read past the field.
template <std::size_t N>
std::uint32_t field_length(const char (&field)[N]) {
  return static_cast<std::uint32_t>(strnlen(field, N));
}

template <std::size_t N>
protocol::CellList append_field(protocol::CellList cells, protocol::CellTag id,
                                const char (&field)[N]) {
  return protocol::cell_append(cells, id, field_length(field), field);
}

protocol::CellList append_text(protocol::CellList cells, protocol::CellTag id, const char* text) {
  if (text == nullptr) {
    text = "";
  }
  const auto length = static_cast<std::uint32_t>(std::strlen(text));
  return protocol::cell_append(cells, id, length, text);
}

// A dotted-quad text back to its 4 bytes in network order; a failed look-up (null) gives zeros.
std::array<std::uint8_t, 4> address_bytes(const char* text) {
  std::array<std::uint8_t, 4> bytes{};
  if (text != nullptr) {
    ::inet_pton(AF_INET, text, bytes.data());  // a text it cannot read leaves the zeros
  }
  return bytes;
}

}  // namespace

const std::uint8_t* assemble_datagram(protocol::Packet& header,
                                      std::span<const std::uint8_t, 8> key,
                                      std::span<std::uint8_t, protocol::kDatagramMax> out,
                                      std::uint32_t* datagram_length) {
  // A payload over 1002 bytes would make a datagram over 1024, which is refused here rather than
  // cut or sent.
  if (protocol::packet_build_into(header, key, out, datagram_length) == 0) {
    std::puts("warning ..... over buffer 1024");
    return nullptr;
  }
  return out.data();
}

namespace {

using Producer = std::array<char, 100>;

// The producer for cell 14, in a 100-byte buffer that starts empty: a missing manifest leaves it
// empty, and the reader keeps within the buffer.
Producer read_producer() {
  Producer producer{};
  sysinfo::get_producer(producer);
  producer.back() = '\0';
  return producer;
}

// Lays out the 16 cells and assembles the datagram in the discovery buffer.
const std::uint8_t* build_discovery_cells(const sysinfo::InterfaceInfo& info,
                                          const DiscoveryAnswer& answer, const Producer& producer,
                                          const Eth0Texts& eth0, std::uint32_t* datagram_length) {
  protocol::Packet header;
  header.command = answer.command;
  header.subcode = answer.subcode;
  header.address = answer.requester;
  header.key = answer.key;

  const std::uint8_t mode = info.address_mode;
  const std::uint8_t disk = info.disk_present;
  const auto eth0_address = address_bytes(eth0.address);
  const auto eth0_netmask = address_bytes(eth0.netmask);

  namespace reply = protocol::cells::discovery_reply;
  protocol::CellList cells = nullptr;
  cells = append_field(cells, reply::kModel, info.model_type);
  cells = append_field(cells, reply::kHostName, info.host_name);
  cells = append_field(cells, reply::kFirmware, info.firmware_version);
  cells = append_field(cells, reply::kSerialNumber, info.serial_number);
  cells = protocol::cell_append(cells, reply::kDiskPresent, 1, &disk);
  cells = protocol::cell_append(cells, reply::kAddressMode, 1, &mode);
  cells = protocol::cell_append(cells, reply::kMac, sizeof info.mac, info.mac);
  cells = protocol::cell_append(cells, reply::kIpv4, 4, info.ip.data());
  cells = protocol::cell_append(cells, reply::kGateway, 4, info.gateway.data());
  cells = protocol::cell_append(cells, reply::kNetmask, 4, info.netmask.data());
  cells = protocol::cell_append(cells, reply::kBroadcast, 4, info.broadcast.data());
  cells = append_field(cells, reply::kDnsServers, info.dns_servers);
  cells = append_text(cells, reply::kInterface, answer.ifname);
  cells = append_text(cells, reply::kProducer, producer.data());
  cells = protocol::cell_append(cells, reply::kEth0Address, 4, eth0_address.data());
  cells = protocol::cell_append(cells, reply::kEth0Netmask, 4, eth0_netmask.data());
  header.cells = cells;

  const std::uint8_t* datagram =
      assemble_datagram(header, answer.key, discovery_buffer, datagram_length);
  protocol::cell_list_free(cells);
  return datagram;
}

}  // namespace

const std::uint8_t* build_discovery_from_record(const sysinfo::InterfaceInfo& info,
                                                const DiscoveryAnswer& answer,
                                                const Eth0Texts& eth0,
                                                std::uint32_t* datagram_length) {
  return build_discovery_cells(info, answer, read_producer(), eth0, datagram_length);
}

const std::uint8_t* build_announcement_from_record(const sysinfo::InterfaceInfo& info,
                                                   std::uint32_t* datagram_length) {
  protocol::Packet header;
  header.command = protocol::command::kDiscovery;
  header.subcode = protocol::subcode::kAnnouncement;
  protocol::CellList cells = nullptr;
  cells =
      protocol::cell_append(cells, protocol::cells::announcement::kMac, sizeof info.mac, info.mac);
  cells = protocol::cell_append(cells, protocol::cells::announcement::kIpv4, 4, info.ip.data());
  header.cells = cells;
  // Scrambled with the header's own all-zero key, which leaves the payload as it is.
  const protocol::Key key{};
  const std::uint8_t* datagram =
      assemble_datagram(header, key, announcement_buffer, datagram_length);
  protocol::cell_list_free(cells);
  return datagram;
}

const std::uint8_t* build_discovery_reply(const DiscoveryAnswer& requested,
                                          std::uint32_t* datagram_length) {
  if (requested.ifname == nullptr) {
    return nullptr;
  }
  DiscoveryAnswer answer = requested;
  answer.ifname = reported_interface(requested.ifname);
  const sysinfo::InterfaceInfo* record = sysinfo::get_interface_info(answer.ifname);
  if (record == nullptr) {
    return nullptr;
  }
  const sysinfo::InterfaceInfo info = *record;
  // The producer is read before eth0's address and netmask are looked up again.
  const Producer producer = read_producer();
  // Looked up again as text; each text is copied before the next look-up overwrites it. The
  // daemon only ever makes eth0 active, so these equal the record's address and netmask.
  std::array<char, 20> address{};
  std::array<char, 20> netmask{};
  const char* address_text = sysinfo::get_if_addr_text("eth0");
  if (address_text != nullptr) {
    std::snprintf(address.data(), address.size(), "%s", address_text);
  }
  const char* netmask_text = sysinfo::get_if_netmask_text("eth0");
  if (netmask_text != nullptr) {
    std::snprintf(netmask.data(), netmask.size(), "%s", netmask_text);
  }
  const Eth0Texts eth0{address_text != nullptr ? address.data() : nullptr,
                       netmask_text != nullptr ? netmask.data() : nullptr};
  return build_discovery_cells(info, answer, producer, eth0, datagram_length);
}

const std::uint8_t* build_startup_announcement(const char* ifname, std::uint32_t* datagram_length) {
  if (ifname == nullptr) {
    return nullptr;
  }
  const sysinfo::InterfaceInfo* record = sysinfo::get_interface_info(reported_interface(ifname));
  if (record == nullptr) {
    return nullptr;
  }
  return build_announcement_from_record(*record, datagram_length);
}

}  // namespace vesk::handlers
