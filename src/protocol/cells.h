// The cells of every datagram kind, by name. A cell is tagged by two bytes, group and item; the
// same tag means different things in different kinds ((3,2) is the credential status in a reply
// and the first account text in a setup command), so each kind has a namespace of its own:
//
//   protocol::cells::discovery_reply::kIpv4        (1,2)  4 bytes, network order
//   protocol::cells::setup_command::kSubFunction   (0,0)  1 byte
//
// Each id also says how its value lies on the wire (CellForm) and what a person reading a decoded
// datagram calls it. The daemon's handlers, vesk-setup and the simulator's listener all name
// cells from here; kDatagramKinds lists the cells of every kind for the tools that show them.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::protocol {

// Request and reply kinds.
namespace command {
inline constexpr std::uint8_t kDiscovery = 1;
inline constexpr std::uint8_t kServer = 2;
inline constexpr std::uint8_t kMaintenance = 5;
inline constexpr std::uint8_t kFactoryMac = 6;
}  // namespace command
namespace subcode {
inline constexpr std::uint8_t kRequest = 1;
inline constexpr std::uint8_t kReply = 2;
inline constexpr std::uint8_t kSetup = 3;
inline constexpr std::uint8_t kSetupReply = 4;
inline constexpr std::uint8_t kAnnouncement = 7;
}  // namespace subcode

// How a cell's value lies on the wire.
enum class CellForm : std::uint8_t {
  kText,       // bytes as text
  kNumber,     // one byte, a number
  kStatus,     // one byte, a reply's status: 0, 1 or 2
  kCharacter,  // one byte that stands for a character ('2', 'J')
  kIpv4,       // 4 bytes, network order
  kMac,        // 6 raw bytes
  kBlocks,     // little-endian count of 1024-byte blocks (4 or 8 bytes)
  kDateTime,   // year u16 LE, month, day, hour, minute, second, spare
  kRaw,        // bytes without a form
};

// A cell's tag with its form and its name for people.
struct CellId {
  std::uint8_t group;
  std::uint8_t item;
  CellForm form;
  const char* name;

  constexpr bool is(std::uint8_t g, std::uint8_t i) const { return group == g && item == i; }
  friend constexpr bool operator==(const CellId& a, const CellId& b) {
    return a.group == b.group && a.item == b.item;
  }
};

// A cell's tag alone, what finding and appending a cell need. Taken by value from a CellId, so
// that code which finds or appends a cell holds two bytes, not the id with its name: the name is a
// pointer, and each id kept in a position-independent daemon costs a relocation at start-up.
struct CellTag {
  std::uint8_t group;
  std::uint8_t item;

  constexpr CellTag(const CellId& id) : group(id.group), item(id.item) {}  // NOLINT: implicit
};

namespace cells {

// Requests for server information, setup, maintenance and factory MAC may carry the credentials.
namespace credentials {
inline constexpr CellId kUserId{3, 0, CellForm::kText, "user id"};
inline constexpr CellId kPassword{3, 1, CellForm::kText, "password"};
}  // namespace credentials

// 1/2, in this order.
namespace discovery_reply {
inline constexpr CellId kModel{2, 0, CellForm::kText, "model"};
inline constexpr CellId kHostName{2, 1, CellForm::kText, "host name"};
inline constexpr CellId kFirmware{2, 2, CellForm::kText, "firmware"};
inline constexpr CellId kSerialNumber{2, 3, CellForm::kText, "serial number"};
inline constexpr CellId kDiskPresent{2, 9, CellForm::kNumber, "disk present"};
inline constexpr CellId kAddressMode{1, 0, CellForm::kNumber, "address mode (0 static, 1 DHCP)"};
inline constexpr CellId kMac{1, 1, CellForm::kMac, "MAC address"};
inline constexpr CellId kIpv4{1, 2, CellForm::kIpv4, "IPv4 address"};
inline constexpr CellId kGateway{1, 3, CellForm::kIpv4, "gateway"};
inline constexpr CellId kNetmask{1, 4, CellForm::kIpv4, "netmask"};
inline constexpr CellId kBroadcast{1, 5, CellForm::kIpv4, "broadcast address"};
inline constexpr CellId kDnsServers{1, 6, CellForm::kText, "DNS servers"};
inline constexpr CellId kInterface{1, 8, CellForm::kText, "interface"};
inline constexpr CellId kProducer{1, 9, CellForm::kText, "producer"};
inline constexpr CellId kEth0Address{1, 10, CellForm::kIpv4, "eth0 address"};
inline constexpr CellId kEth0Netmask{1, 11, CellForm::kIpv4, "eth0 netmask"};
inline constexpr CellId kAll[] = {kModel,       kHostName,    kFirmware,    kSerialNumber,
                                  kDiskPresent, kAddressMode, kMac,         kIpv4,
                                  kGateway,     kNetmask,     kBroadcast,   kDnsServers,
                                  kInterface,   kProducer,    kEth0Address, kEth0Netmask};
}  // namespace discovery_reply

// 1/7, the start-up announcement.
namespace announcement {
inline constexpr CellId kMac{1, 1, CellForm::kMac, "MAC address"};
inline constexpr CellId kIpv4{1, 2, CellForm::kIpv4, "IPv4 address"};
inline constexpr CellId kAll[] = {kMac, kIpv4};
}  // namespace announcement

// 2/1 carries only the credentials.
namespace server_info_request {
inline constexpr CellId kAll[] = {credentials::kUserId, credentials::kPassword};
}  // namespace server_info_request

// 2/2, in this order; the five tray cells repeat for each tray.
namespace server_info_reply {
inline constexpr CellId kCredentialStatus{3, 2, CellForm::kStatus, "credential status"};
inline constexpr CellId kResult{0, 1, CellForm::kStatus, "result"};
inline constexpr CellId kTray{4, 0, CellForm::kNumber, "tray"};
inline constexpr CellId kDiskSize{4, 1, CellForm::kBlocks, "disk size"};
inline constexpr CellId kDiskModel{4, 2, CellForm::kText, "disk model"};
inline constexpr CellId kDiskRevision{4, 3, CellForm::kText, "disk revision"};
inline constexpr CellId kTrayState{4, 4, CellForm::kCharacter, "tray state"};
inline constexpr CellId kRaidLevel{5, 0, CellForm::kCharacter, "RAID level"};
inline constexpr CellId kRaidSize{5, 1, CellForm::kBlocks, "RAID size"};
inline constexpr CellId kRaidStatus{5, 2, CellForm::kText, "RAID status"};
inline constexpr CellId kFtp{6, 0, CellForm::kCharacter, "FTP"};
inline constexpr CellId kItune{7, 0, CellForm::kCharacter, "iTune"};
inline constexpr CellId kPhoto{8, 0, CellForm::kCharacter, "Photo"};
inline constexpr CellId kBt{9, 0, CellForm::kCharacter, "BT"};
inline constexpr CellId kWebPort{1, 13, CellForm::kText, "web port"};
inline constexpr CellId kWebSslPort{1, 15, CellForm::kText, "web SSL port"};
inline constexpr CellId kWebServer{1, 14, CellForm::kNumber, "web server"};
inline constexpr CellId kPostCreate{11, 1, CellForm::kText, "post-create program"};
inline constexpr CellId kShareFolder{4, 5, CellForm::kText, "share folder"};
inline constexpr CellId kDaemonVersion{0, 2, CellForm::kText, "daemon version"};
inline constexpr CellId kAll[] = {kCredentialStatus,
                                  kResult,
                                  kTray,
                                  kDiskSize,
                                  kDiskModel,
                                  kDiskRevision,
                                  kTrayState,
                                  kRaidLevel,
                                  kRaidSize,
                                  kRaidStatus,
                                  kFtp,
                                  kItune,
                                  kPhoto,
                                  kBt,
                                  kWebPort,
                                  kWebSslPort,
                                  kWebServer,
                                  kPostCreate,
                                  kShareFolder,
                                  kDaemonVersion};
}  // namespace server_info_reply

// 2/3: the sub-function in (0,0) says which of the other cells count.
namespace setup_command {
inline constexpr CellId kSubFunction{0, 0, CellForm::kNumber, "sub-function"};
inline constexpr CellId kAddressMode{1, 0, CellForm::kNumber, "address mode (0 static, 1 DHCP)"};
inline constexpr CellId kIpv4{1, 2, CellForm::kIpv4, "IPv4 address"};
inline constexpr CellId kGateway{1, 3, CellForm::kIpv4, "gateway"};
inline constexpr CellId kNetmask{1, 4, CellForm::kIpv4, "netmask"};
inline constexpr CellId kDnsServers{1, 6, CellForm::kText, "DNS servers"};
inline constexpr CellId kHostName{2, 1, CellForm::kText, "host name"};
inline constexpr CellId kDateTime{2, 5, CellForm::kDateTime, "date and time"};
inline constexpr CellId kFtp{6, 0, CellForm::kNumber, "FTP switch"};
inline constexpr CellId kItune{7, 0, CellForm::kNumber, "iTune switch"};
inline constexpr CellId kPhoto{8, 0, CellForm::kNumber, "Photo switch"};
inline constexpr CellId kBt{9, 0, CellForm::kNumber, "BT switch"};
inline constexpr CellId kRaidType{5, 0, CellForm::kCharacter, "RAID type"};
inline constexpr CellId kFirstAccount{3, 2, CellForm::kText, "first account text"};
inline constexpr CellId kSecondAccount{3, 3, CellForm::kText, "second account text"};
// The service switches in the order the time sub-function reads them.
inline constexpr CellId kSwitches[] = {kFtp, kItune, kPhoto, kBt};
inline constexpr CellId kAll[] = {kSubFunction,
                                  kAddressMode,
                                  kIpv4,
                                  kGateway,
                                  kNetmask,
                                  kDnsServers,
                                  kHostName,
                                  kDateTime,
                                  kFtp,
                                  kItune,
                                  kPhoto,
                                  kBt,
                                  kRaidType,
                                  kFirstAccount,
                                  kSecondAccount,
                                  credentials::kUserId,
                                  credentials::kPassword};
}  // namespace setup_command

// 2/4.
namespace setup_reply {
inline constexpr CellId kTimeSet{2, 5, CellForm::kStatus, "time set"};
inline constexpr CellId kRaidCreated{5, 0, CellForm::kStatus, "RAID created"};
inline constexpr CellId kCredentialStatus{3, 2, CellForm::kStatus, "credential status"};
inline constexpr CellId kResult{0, 1, CellForm::kStatus, "result"};
inline constexpr CellId kAll[] = {kTimeSet, kRaidCreated, kCredentialStatus, kResult};
}  // namespace setup_reply

// 5/1: the function in (11,0) is a number, not a digit character.
namespace maintenance_request {
inline constexpr CellId kFunction{11, 0, CellForm::kNumber, "maintenance function"};
inline constexpr CellId kAll[] = {kFunction, credentials::kUserId, credentials::kPassword};
}  // namespace maintenance_request

// 5/2: the credential status, then the result cell of the function's action.
namespace maintenance_reply {
inline constexpr CellId kCredentialStatus{0, 1, CellForm::kStatus, "credential status"};
inline constexpr CellId kFormat{11, 3, CellForm::kStatus, "format (0 accepted, 1 done, 2 failed)"};
inline constexpr CellId kInstall{11, 5, CellForm::kStatus,
                                 "install (0 accepted, 1 done, 2 failed)"};
inline constexpr CellId kSelfUpdate{11, 6, CellForm::kStatus,
                                    "self-update (0 accepted, 1 done, 2 failed)"};
inline constexpr CellId kAll[] = {kCredentialStatus, kFormat, kInstall, kSelfUpdate};
}  // namespace maintenance_reply

// 6/1: the new MAC address as text.
namespace factory_mac_request {
inline constexpr CellId kNewMac{1, 16, CellForm::kText, "new MAC address"};
inline constexpr CellId kAll[] = {kNewMac, credentials::kUserId, credentials::kPassword};
}  // namespace factory_mac_request

// 6/2.
namespace factory_mac_reply {
inline constexpr CellId kResult{0, 1, CellForm::kStatus,
                                "result (1 written, 2 not in factory mode)"};
inline constexpr CellId kCredentialStatus{3, 2, CellForm::kStatus, "credential status"};
inline constexpr CellId kAll[] = {kResult, kCredentialStatus};
}  // namespace factory_mac_reply

}  // namespace cells

// One datagram kind: its command and subcode, its name for people and the cells it can carry.
struct DatagramKind {
  std::uint8_t command;
  std::uint8_t subcode;
  const char* name;
  std::span<const CellId> cells;
};

inline constexpr DatagramKind kDatagramKinds[] = {
    {command::kDiscovery, subcode::kRequest, "discovery request", {}},
    {command::kDiscovery, subcode::kReply, "discovery reply", cells::discovery_reply::kAll},
    {command::kDiscovery, subcode::kAnnouncement, "announcement", cells::announcement::kAll},
    {command::kServer, subcode::kRequest, "server information request",
     cells::server_info_request::kAll},
    {command::kServer, subcode::kReply, "server information reply", cells::server_info_reply::kAll},
    {command::kServer, subcode::kSetup, "setup command", cells::setup_command::kAll},
    {command::kServer, subcode::kSetupReply, "setup reply", cells::setup_reply::kAll},
    {command::kMaintenance, subcode::kRequest, "maintenance request",
     cells::maintenance_request::kAll},
    {command::kMaintenance, subcode::kReply, "maintenance reply", cells::maintenance_reply::kAll},
    {command::kFactoryMac, subcode::kRequest, "factory MAC request",
     cells::factory_mac_request::kAll},
    {command::kFactoryMac, subcode::kReply, "factory MAC reply", cells::factory_mac_reply::kAll},
};

// The kind of a command and subcode, or null for one this protocol does not have.
constexpr const DatagramKind* find_datagram_kind(std::uint8_t command, std::uint8_t subcode) {
  for (const DatagramKind& kind : kDatagramKinds) {
    if (kind.command == command && kind.subcode == subcode) {
      return &kind;
    }
  }
  return nullptr;
}

// The id of cell (group, item) in a datagram of this kind, or null when the kind has no such cell.
constexpr const CellId* find_cell_id(const DatagramKind* kind, std::uint8_t group,
                                     std::uint8_t item) {
  if (kind == nullptr) {
    return nullptr;
  }
  for (const CellId& id : kind->cells) {
    if (id.is(group, item)) {
      return &id;
    }
  }
  return nullptr;
}

}  // namespace vesk::protocol
