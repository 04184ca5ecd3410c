// The default gateway of an interface, from the kernel's route table /proc/net/route.
#include "sysinfo/route_table.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/seam.h"

namespace vesk::sysinfo {

namespace {

constexpr std::size_t kRouteReadSize = 4096;
// The kernel writes each route as 127 characters padded with blanks and a line end.
constexpr std::size_t kRecordSize = 128;

// One record's interface, gateway and flags, if it scans. The interface name is read up to 16
// characters: a longer one is no Linux interface name (15 at most) and the record is skipped
// rather than cut, so that it can never pass for a shorter name.
bool scan_record(const char* record, std::array<char, 17>& iface, unsigned* gateway, int* flags) {
  unsigned destination = 0;
  int scanned =
      std::sscanf(record, " %16s %8x %8x %4d", iface.data(), &destination, gateway, flags);
  return scanned == 4 && std::strlen(iface.data()) < iface.size() - 1;
}

}  // namespace

Ipv4 get_default_gateway(const char* ifname) {
  Ipv4 result{};
  int fd = platform::open_fd("/proc/net/route", O_RDONLY);
  if (fd < 0) {
    std::perror("Read Route Table Fail !!\n");
    return result;
  }
  // One read of at most 4096 bytes, so at most 32 whole records (the header among them); records
  // behind that and a trailing partial record are not examined.
  std::array<char, kRouteReadSize + 1> data{};
  ssize_t count = platform::read_fd(fd, data.data(), kRouteReadSize);
  platform::close_fd(fd);
  if (count <= 0) {
    return result;
  }
  const auto length = static_cast<std::size_t>(count);
  for (std::size_t at = 0; at + kRecordSize <= length; at += kRecordSize) {
    std::array<char, kRecordSize + 1> record{};
    std::memcpy(record.data(), data.data() + at, kRecordSize);
    std::array<char, 17> iface{};
    unsigned gateway = 0;
    int flags = 0;
    // The flags column is four hex digits read as a decimal number: "0003" (up, via a gateway)
    // reads as 3. The header record does not scan.
    if (!scan_record(record.data(), iface, &gateway, &flags)) {
      continue;
    }
    if (std::strcmp(iface.data(), ifname) == 0 && flags == 3) {
      // The column shows the address's word as it lies in memory: stored in this machine's own
      // byte order, its bytes are the address in network order.
      std::memcpy(result.data(), &gateway, result.size());
      return result;
    }
  }
  return result;
}

}  // namespace vesk::sysinfo
