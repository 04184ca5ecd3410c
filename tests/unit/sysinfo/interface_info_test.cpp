// The interface readers against real interfaces. Each test forks a child that moves into a network
// namespace of its own (unshare), makes TAP interfaces there and runs the readers; the child hands
// its results back through a pipe and the parent checks them. Nothing touches the host's own
// interfaces: the child sets up nothing unless the unshare succeeded, and its namespace goes away
// with it. Needs root; skipped otherwise.
#include "sysinfo/interface_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "support/capture.h"
#include "support/fake_platform.h"
#include "sysinfo/resolver.h"

namespace vesk::sysinfo {
namespace {

using namespace vesk::test;

// eth0: the appliance's interface with its address, netmask, broadcast, MAC and a default route;
// eth1: an interface without an IPv4 address.
constexpr const char* kSetup[] = {
    "ip tuntap add dev eth0 mode tap",
    "ip link set eth0 address 02:00:5e:10:20:30",
    "ip addr add 192.0.2.5/24 broadcast 192.0.2.255 dev eth0",
    "ip link set eth0 up",
    "ip route add default via 192.0.2.1 dev eth0",
    "ip tuntap add dev eth1 mode tap",
};

enum ChildStatus { kRan = 0, kNoNamespace = 2, kNoInterfaces = 3, kNoResult = 4 };

// Runs `body` in a child inside a fresh network namespace with the interfaces above; the
// namespace's own route table is copied to /proc/net/route under the fake root first, so the
// gateway reader sees what the kernel writes. Returns the child's exit status.
template <typename Result>
int in_namespace(Result (*body)(), Result* result) {
  static_assert(std::is_trivially_copyable_v<Result>);
  int fds[2];
  if (::pipe(fds) != 0) {
    return kNoResult;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNET) != 0) {
      ::_exit(kNoNamespace);
    }
    for (const char* command : kSetup) {
      if (std::system((std::string(command) + " >/dev/null 2>&1").c_str()) != 0) {
        ::_exit(kNoInterfaces);
      }
    }
    std::ifstream route("/proc/self/net/route", std::ios::binary);
    std::ostringstream table;
    table << route.rdbuf();
    fake().write_file("/proc/net/route", table.str());
    Result value = body();
    std::fflush(stdout);
    std::fflush(stderr);
    bool written = ::write(fds[1], &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    ::_exit(written ? kRan : kNoResult);
  }
  ::close(fds[1]);
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(result);
  while (child > 0 && got < sizeof *result) {
    ssize_t count = ::read(fds[0], bytes + got, sizeof *result - got);
    if (count <= 0) {
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  ::close(fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return kNoResult;
  }
  return got == sizeof *result ? WEXITSTATUS(status) : WEXITSTATUS(status) | kNoResult;
}

class InterfaceInfoTest : public test::FakePlatformTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root for a network namespace";
    }
    FakePlatformTest::SetUp();
    fake().load_tree("sysinfo/two_disks");
    fake().load_tree("sysinfo/identity");
    fake().load_tree("sysinfo/resolv_two_servers");
    fake().on_command("hostname > /tmp/hostname",
                      {"", [] { fake().write_file("/tmp/hostname", "nas-one\n"); }});
    fake().on_command("ps | grep [u]dhcpc | wc -l", {"1\n", nullptr});
  }

  // Runs the body in a namespace; false (the test skipped or failed) when it could not.
  template <typename Result>
  bool run(Result (*body)(), Result* result) {
    test::capture_start();
    int status = in_namespace(body, result);
    out_ = test::capture_stdout();
    err_ = test::capture_stderr();
    if (status == kNoNamespace) {
      ADD_FAILURE() << "unshare(CLONE_NEWNET) failed as root";
      return false;
    }
    EXPECT_EQ(status, kRan) << "interfaces could not be set up or no result came back";
    return status == kRan;
  }
  std::string out_;
  std::string err_;
};

struct InfoResult {
  bool present;
  InterfaceInfo info;
};

InfoResult info_of_eth0() {
  InfoResult result{};
  if (InterfaceInfo* info = get_interface_info("eth0"); info != nullptr) {
    result.present = true;
    result.info = *info;
  }
  return result;
}

TEST_F(InterfaceInfoTest, RecordOfAnInterfaceWithAddress) {
  InfoResult result{};
  if (!run(info_of_eth0, &result)) {
    return;
  }
  ASSERT_TRUE(result.present) << err_;
  const InterfaceInfo& info = result.info;
  EXPECT_STREQ(info.model_type, "NS-K330");
  EXPECT_STREQ(info.host_name, "nas-one");
  EXPECT_STREQ(info.firmware_version, "2.1.3");
  EXPECT_STREQ(info.serial_number, "SN0042\n");
  EXPECT_EQ(info.address_mode, 1);
  EXPECT_EQ(info.disk_present, 1);
  const std::uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
  EXPECT_EQ(std::memcmp(info.mac, mac, 6), 0);
  EXPECT_EQ(info.ip, (Ipv4{192, 0, 2, 5}));
  EXPECT_EQ(info.netmask, (Ipv4{255, 255, 255, 0}));
  EXPECT_EQ(info.broadcast, (Ipv4{192, 0, 2, 255}));
  EXPECT_STREQ(info.dns_servers, "192.168.1.1\r\n8.8.8.8");
  // From the namespace kernel's own route table.
  EXPECT_EQ(info.gateway, (Ipv4{192, 0, 2, 1}));
  EXPECT_EQ(out_, "get_net_mode popen=1\n\n");
  EXPECT_EQ(err_, "");
}

// Identity texts longer than their fields are cut to them.
TEST_F(InterfaceInfoTest, LongIdentityTextsCutToTheirFields) {
  fake().load_tree("sysinfo/identity_long");
  InfoResult result{};
  if (!run(info_of_eth0, &result)) {
    return;
  }
  ASSERT_TRUE(result.present) << err_;
  EXPECT_EQ(std::string(result.info.model_type), std::string("NS-K330-WITH-A-VERY").substr(0, 19));
  EXPECT_EQ(std::string(result.info.firmware_version), std::string(29, 'V'));
  EXPECT_EQ(std::string(result.info.serial_number).size(), 99U);
}

// Disk present for tray layouts, each the tray 1 and tray 2 lines of /proc/scsi/scsi and the
// disks /proc/partitions lists.
struct PresentResult {
  std::array<int, 6> present;
  std::array<bool, 6> record;
};

struct Layout {
  const char* scsi;
  const char* partitions;
  int present;
};

constexpr const char* kTray1 = "  Vantor: Tray:1 Disk:sda Model:M1  Rev:1\n";
constexpr const char* kTray2 = "  Vantor: Tray:2 Disk:sdb Model:M2  Rev:2\n";
constexpr const char* kTray3 = "  Vantor: Tray:3 Disk:sdc Model:M3  Rev:3\n";
constexpr const char* kHead = "major minor  #blocks  name\n\n";

const std::array<Layout, 6> kLayouts = {{
    {kTray1, "   8 0 976762584 sda\n", 1},
    // Tray 1's size is "0" (its disk is not listed), tray 2's is above 0.
    {"  Vantor: Tray:1 Disk:sda Model:M1  Rev:1\n  Vantor: Tray:2 Disk:sdb Model:M2  Rev:2\n",
     "   8 16 488386584 sdb\n", 1},
    {kTray2, "   8 16 7814026584 sdb\n", 1},
    // Tray 1 listed, tray 2 not: tray 2 must not report tray 1's size, but tray 1 counts anyway.
    {"  Vantor: Tray:1 Disk:sda Model:M1  Rev:1\n  Vantor: Tray:2 Disk:sdb Model:M2  Rev:2\n",
     "   8 0 976762584 sda\n", 1},
    {"", "", 0},
    // A disk in tray 3 only does not count.
    {kTray3, "   8 32 976762584 sdc\n", 0},
}};

PresentResult presence_of_layouts() {
  PresentResult result{};
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    fake().write_file("/proc/scsi/scsi", kLayouts[i].scsi);
    fake().write_file("/proc/partitions", std::string(kHead) + kLayouts[i].partitions);
    InterfaceInfo* info = get_interface_info("eth0");
    result.record[i] = info != nullptr;
    result.present[i] = info != nullptr ? info->disk_present : -1;
  }
  return result;
}

TEST_F(InterfaceInfoTest, DiskPresentFromTraysOneAndTwo) {
  PresentResult result{};
  if (!run(presence_of_layouts, &result)) {
    return;
  }
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(result.record[i]);
    EXPECT_EQ(result.present[i], kLayouts[i].present);
  }
}

// The failures: an interface without an IPv4 address, one that does not exist, and the two text
// readers on both.
struct FailureResult {
  bool eth1_info;
  bool eth9_info;
  std::array<char, 20> eth0_address;
  std::array<char, 20> eth0_netmask;
  bool eth1_address;
  bool eth1_netmask;
};

FailureResult failures() {
  FailureResult result{};
  result.eth1_info = get_interface_info("eth1") != nullptr;
  std::fflush(stdout);
  result.eth9_info = get_interface_info("eth9") != nullptr;
  const char* address = get_if_addr_text("eth0");
  std::snprintf(result.eth0_address.data(), 20, "%s", address != nullptr ? address : "null");
  const char* netmask = get_if_netmask_text("eth0");
  std::snprintf(result.eth0_netmask.data(), 20, "%s", netmask != nullptr ? netmask : "null");
  result.eth1_address = get_if_addr_text("eth1") != nullptr;
  result.eth1_netmask = get_if_netmask_text("eth1") != nullptr;
  return result;
}

TEST_F(InterfaceInfoTest, AddressTextsAndFailures) {
  FailureResult result{};
  if (!run(failures, &result)) {
    return;
  }
  EXPECT_FALSE(result.eth1_info);
  EXPECT_FALSE(result.eth9_info);
  EXPECT_STREQ(result.eth0_address.data(), "192.0.2.5");
  EXPECT_STREQ(result.eth0_netmask.data(), "255.255.255.0");
  EXPECT_FALSE(result.eth1_address);
  EXPECT_FALSE(result.eth1_netmask);
  const std::string no_address = std::strerror(EADDRNOTAVAIL);
  EXPECT_EQ(err_,
            "can't get SIOCGIFADDR error\n"
            "can't get hardware address\n"
            "ioctl SIOCGIFADDR error: " +
                no_address +
                "\n"
                "ioctl SIOCGIFNETMASK  error: " +
                no_address + "\n");
}

}  // namespace
}  // namespace vesk::sysinfo
