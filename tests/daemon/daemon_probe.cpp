// A small helper for the daemon-level tests, run inside the test's own network namespace:
//
//   daemon_probe link IFNAME SPEED DUPLEX     set the interface's ethtool speed and duplex
//   daemon_probe hold PORT                    bind UDP 0.0.0.0:PORT without address reuse, print
//                                             "holding" and wait until killed
//   daemon_probe listen PORT SECONDS          print every datagram that reaches 0.0.0.0:PORT
//                                             (broadcasts too) as hex, for SECONDS seconds
//   daemon_probe broadcast ACTIVE HEX         send HEX with the daemon's send_broadcast, eth0
//                                             active (ACTIVE "eth0") or none ("none"); prints
//                                             its result and the socket's device binding after
//   daemon_probe send PORT HEX [TOTAL]        send the bytes of HEX to 127.0.0.1:PORT, padded
//                                             with zeros to TOTAL bytes
//   daemon_probe send-long PORT HEX16 LENGTH TOTAL
//                                             send a TOTAL-byte datagram: the 16 header bytes of
//                                             HEX16, the declared LENGTH, a LENGTH-byte payload
//                                             whose checksum is 00 00, then 0xEE filler
//   daemon_probe ask ADDRESS SECONDS REPLIES COMMAND SUBCODE MAC12 KEY16 [--bad-checksum]
//                    [G.I=HEX | G.I:TEXT]...
//                                             build a request with the project's codec (cells
//                                             in the order given), send it to ADDRESS:11000
//                                             from port 11001 and print the datagrams that
//                                             arrive there, their cells unscrambled with KEY16:
//                                             "reply C/S from IP, N bytes, K cells: (g,i)=HEX ..."
//                                             for replies to this request kind from ADDRESS (any
//                                             sender for 255.255.255.255), "other ..." for the
//                                             rest, decoded with a zero key. Stops after REPLIES
//                                             replies or SECONDS seconds, then prints "replies R"
//   daemon_probe build COMMAND SUBCODE MAC12 KEY16 [G.I=HEX | G.I:TEXT]...
//                                             print the request that "ask" would send, as hex
//   daemon_probe first PORT SECONDS            print "first NS", the real-time arrival of the
//                                             first datagram on PORT
//   daemon_probe flood ADDRESS RATE COUNT HEX [PORT]
//                                             send COUNT copies of HEX to ADDRESS:11000 (or PORT),
//                                             RATE a second, then print "flood SENT of COUNT in MS
//                                             ms". It runs only in a namespace that "ip netns add"
//                                             made, never in the host's: a flood stays inside
//                                             namespaces that a test made. At most 100,000
//                                             datagrams and 120 s.
//
// The last form shows a long datagram being cut to 1024 bytes: with LENGTH 1004 the checksum
// bytes stand at 1024 and 1025, beyond the cut, and read as zero there, which this payload's
// checksum matches.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/broadcast.h"
#include "core/interface.h"
#include "protocol/bytes.h"
#include "protocol/cell_list.h"
#include "protocol/codec.h"
#include "protocol/packet.h"

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

int set_link(const char* ifname, int speed, int duplex) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    return fail("socket");
  }
  ethtool_cmd command{};
  command.cmd = ETHTOOL_GSET;
  ifreq request{};
  std::strncpy(request.ifr_name, ifname, IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&command);
  if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
    return fail("ETHTOOL_GSET");
  }
  command.cmd = ETHTOOL_SSET;
  ethtool_cmd_speed_set(&command, static_cast<std::uint32_t>(speed));
  command.duplex = static_cast<std::uint8_t>(duplex);
  if (::ioctl(fd, SIOCETHTOOL, &request) != 0) {
    return fail("ETHTOOL_SSET");
  }
  ::close(fd);
  return 0;
}

int hold(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail("hold");
  }
  std::puts("holding");
  std::fflush(stdout);
  for (;;) {
    ::pause();
  }
}

// A datagram socket bound to PORT on every address beside the daemon's (SO_REUSEADDR), whose
// receives give up after SECONDS; it prints "listening" once bound. -1 when it cannot be made.
int listening_socket(int port, int seconds, bool broadcasts) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (broadcasts) {
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  timeval wait{};
  wait.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  std::puts("listening");
  std::fflush(stdout);
  return fd;
}

int listen_for(int port, int seconds) {
  const int fd = listening_socket(port, seconds, true);
  if (fd < 0) {
    return fail("listen");
  }
  std::uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      break;  // the time is up
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::printf("from %s:%u, %zd bytes:", ip, ntohs(from.sin_port), n);
    for (ssize_t i = 0; i < n; ++i) {
      std::printf(" %02X", buffer[i]);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  ::close(fd);
  return 0;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

int send(int port, const std::vector<std::uint8_t>& datagram) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to) < 0) {
    return fail("send");
  }
  ::close(fd);
  return 0;
}

int broadcast(const std::string& active, const std::vector<std::uint8_t>& datagram) {
  if (active == "eth0") {
    vesk::core::get_active_eth();
  } else {
    vesk::core::active_eth()[0] = '\0';
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  vesk::core::allow_broadcast(fd);  // once, as the daemon does for its socket
  const int result =
      vesk::core::send_broadcast(static_cast<std::uint32_t>(datagram.size()), fd, datagram.data());
  char device[IFNAMSIZ] = {};
  socklen_t length = sizeof device;
  ::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &length);
  std::printf("result %d, bound to '%s'\n", result, device);
  ::close(fd);
  return 0;
}

// A payload of `length` bytes whose checksum is 00 00: a counter in its first bytes is tried
// until the digest's last two bytes are zero (about 65536 tries).
std::vector<std::uint8_t> zero_checksum_payload(std::size_t length) {
  std::vector<std::uint8_t> payload(length, 0x5A);
  for (std::uint32_t counter = 0;; ++counter) {
    vesk::protocol::store_u32le(payload.data(), counter);
    const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
    if (sum[0] == 0 && sum[1] == 0) {
      return payload;
    }
  }
}

// One received datagram as a line: its kind, sender, size and cells unscrambled with `key`.
void print_datagram(const char* label, const std::uint8_t* bytes, std::size_t n, const char* from,
                    const vesk::protocol::Key& key) {
  std::printf("%s %u/%u from %s, %zu bytes", label, n > 0 ? bytes[0] : 0U, n > 1 ? bytes[1] : 0U,
              from, n);
  const std::span<const std::uint8_t> datagram(bytes, n);
  const auto d = vesk::protocol::decode(datagram, key);
  // A header-only datagram has no checksum bytes to compare: it is read as one with a wrong one.
  if (!d || d->completeness != vesk::protocol::Completeness::kComplete || d->checksum_absent) {
    std::printf(", declared length %u does not fit\n", vesk::protocol::load_u32le(datagram, 16));
    return;
  }
  if (!d->checksum_ok) {
    std::printf(", checksum mismatch\n");
    return;
  }
  std::printf(", %zu cells:", d->cells.size());
  for (const vesk::protocol::Cell& cell : d->cells) {
    std::printf(" (%u,%u)=", cell.group, cell.item);
    for (std::uint8_t b : cell.value) {
      std::printf("%02X", b);
    }
  }
  std::printf("\n");
}

// A request cell "G.I=HEX" or "G.I:TEXT" appended to the list; false when it is malformed.
bool append_cell(vesk::protocol::CellList& cells, const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::size_t mark = text.find_first_of("=:");
  if (dot == std::string::npos || mark == std::string::npos || dot > mark) {
    return false;
  }
  const auto group = static_cast<std::uint8_t>(std::stoul(text.substr(0, dot)));
  const auto item = static_cast<std::uint8_t>(std::stoul(text.substr(dot + 1, mark - dot - 1)));
  const std::string rest = text.substr(mark + 1);
  const std::vector<std::uint8_t> value =
      text[mark] == '=' ? from_hex(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());
  cells = vesk::protocol::cell_append(cells, group, item, static_cast<std::uint32_t>(value.size()),
                                      value.data());
  return true;
}

// The request of "ask" and "build": COMMAND SUBCODE MAC12 KEY16 [--bad-checksum] [cells...].
// False (after a message) when the arguments are malformed or the cells do not fit.
bool build_request(int argc, char** argv, vesk::protocol::Packet& request,
                   std::vector<std::uint8_t>& datagram) {
  request.command = static_cast<std::uint8_t>(std::stoul(argv[0]));
  request.subcode = static_cast<std::uint8_t>(std::stoul(argv[1]));
  const std::vector<std::uint8_t> mac = from_hex(argv[2]);
  const std::vector<std::uint8_t> key = from_hex(argv[3]);
  if (mac.size() != request.address.size() || key.size() != request.key.size()) {
    std::fputs("ask: MAC12 is 6 bytes in hex, KEY16 8 bytes\n", stderr);
    return false;
  }
  std::copy(mac.begin(), mac.end(), request.address.begin());
  std::copy(key.begin(), key.end(), request.key.begin());
  bool bad_checksum = false;
  for (int i = 4; i < argc; ++i) {
    if (std::string(argv[i]) == "--bad-checksum") {
      bad_checksum = true;
    } else if (!append_cell(request.cells, argv[i])) {
      std::fprintf(stderr, "ask: bad cell '%s' (G.I=HEX or G.I:TEXT)\n", argv[i]);
      vesk::protocol::cell_list_free(request.cells);
      return false;
    }
  }
  std::uint32_t length = 0;
  const std::uint8_t* built = vesk::protocol::packet_build(&request, request.key, &length);
  vesk::protocol::cell_list_free(request.cells);
  request.cells = nullptr;
  if (built == nullptr) {
    std::fputs("ask: the cells do not fit one datagram\n", stderr);
    return false;
  }
  datagram.assign(built, built + length);
  if (bad_checksum) {
    datagram.back() ^= 0xFF;
  }
  return true;
}

int build(int argc, char** argv) {
  vesk::protocol::Packet request{};
  std::vector<std::uint8_t> datagram;
  if (!build_request(argc, argv, request, datagram)) {
    return 2;
  }
  for (std::uint8_t byte : datagram) {
    std::printf("%02X", byte);
  }
  std::printf("\n");
  return 0;
}

// True when this process runs in a network namespace that "ip netns add" made (as vesk-sim and
// make perf do: it is listed in /run/netns) and that is not the one of PID 1, where /proc lets
// that be read. The host's own namespace is never listed there.
bool in_namespace_of_its_own() {
  struct stat own {};
  if (::stat("/proc/self/ns/net", &own) != 0) {
    return false;
  }
  struct stat first {};
  if (::stat("/proc/1/ns/net", &first) == 0 && first.st_dev == own.st_dev &&
      first.st_ino == own.st_ino) {
    return false;
  }
  DIR* named = ::opendir("/run/netns");
  if (named == nullptr) {
    return false;
  }
  bool listed = false;
  while (const dirent* entry = ::readdir(named)) {
    const std::string path = std::string("/run/netns/") + entry->d_name;
    struct stat candidate {};
    if (entry->d_name[0] != '.' && ::stat(path.c_str(), &candidate) == 0 &&
        candidate.st_dev == own.st_dev && candidate.st_ino == own.st_ino) {
      listed = true;
    }
  }
  ::closedir(named);
  return listed;
}

int flood(const std::string& target, long rate, long count, const std::vector<std::uint8_t>& data,
          int port) {
  if (rate <= 0 || count <= 0 || count > 100000 || count / rate > 120) {
    std::fputs("flood: RATE above 0, COUNT 1 to 100000, at most 120 s\n", stderr);
    return 2;
  }
  if (!in_namespace_of_its_own()) {
    std::fputs("flood: refusing to send from the host's network namespace\n", stderr);
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) {
    return fail("flood");
  }
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  long sent = 0;
  for (long i = 0; i < count; ++i) {
    // Absolute send times: the rate holds on average whatever one sleep overshoots.
    const long long due_ns = start.tv_nsec + i * 1000000000LL / rate;
    timespec due{};
    due.tv_sec = start.tv_sec + static_cast<time_t>(due_ns / 1000000000LL);
    due.tv_nsec = static_cast<long>(due_ns % 1000000000LL);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    if (::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >=
        0) {
      ++sent;
    }
  }
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  const long long ms =
      (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000LL;
  std::printf("flood %ld of %ld in %lld ms\n", sent, count, ms);
  ::close(fd);
  return 0;
}

// Waits up to SECONDS for the first datagram on PORT and prints its arrival on the real-time
// clock, in nanoseconds: "first NS". Nothing when none came.
int first_arrival(int port, int seconds) {
  const int fd = listening_socket(port, seconds, false);
  if (fd < 0) {
    return fail("first");
  }
  std::uint8_t buffer[2048];
  if (::recv(fd, buffer, sizeof buffer, 0) >= 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::printf("first %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  }
  ::close(fd);
  return 0;
}

int ask(const std::string& target, int seconds, int wanted, int argc, char** argv) {
  vesk::protocol::Packet request{};
  std::vector<std::uint8_t> datagram;
  if (!build_request(argc, argv, request, datagram)) {
    return 2;
  }

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(vesk::protocol::kReplyPort);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(vesk::protocol::kRequestPort);
  if (fd < 0 || ::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0) {
    return fail("ask");
  }
  std::printf("sent %zu bytes\n", datagram.size());
  std::fflush(stdout);
  const auto sent_at = std::chrono::steady_clock::now();
  long long first_reply_us = -1;

  const bool from_anyone = to.sin_addr.s_addr == htonl(INADDR_BROADCAST);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int replies = 0;
  std::uint8_t buffer[2048];
  while (replies < wanted) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(left.count() / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      continue;  // the time is up, or a signal: the deadline decides
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    const bool reply = n >= 2 && buffer[0] == request.command && buffer[1] == request.subcode + 1 &&
                       (from_anyone || from.sin_addr.s_addr == to.sin_addr.s_addr);
    if (reply) {
      ++replies;
      if (first_reply_us < 0) {
        first_reply_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - sent_at)
                             .count();
      }
    }
    print_datagram(reply ? "reply" : "other", buffer, static_cast<std::size_t>(n), ip,
                   reply ? request.key : vesk::protocol::Key{});
    std::fflush(stdout);
  }
  std::printf("replies %d\n", replies);
  if (first_reply_us >= 0) {
    std::printf("first reply after %lld us\n", first_reply_us);
  }
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "link" && argc == 5) {
    return set_link(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "hold" && argc == 3) {
    return hold(std::atoi(argv[2]));
  }
  if (mode == "listen" && argc == 4) {
    return listen_for(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (mode == "broadcast" && argc == 4) {
    return broadcast(argv[2], from_hex(argv[3]));
  }
  if (mode == "send" && (argc == 4 || argc == 5)) {
    std::vector<std::uint8_t> datagram = from_hex(argv[3]);
    if (argc == 5) {
      datagram.resize(std::max<std::size_t>(datagram.size(), std::stoul(argv[4])), 0);
    }
    return send(std::atoi(argv[2]), datagram);
  }
  if (mode == "send-long" && argc == 6) {
    std::vector<std::uint8_t> datagram = from_hex(argv[3]);
    datagram.resize(16, 0);
    const auto length = static_cast<std::uint32_t>(std::stoul(argv[4]));
    const std::size_t total = std::stoul(argv[5]);
    std::uint8_t declared[4];
    vesk::protocol::store_u32le(declared, length);
    datagram.insert(datagram.end(), declared, declared + 4);
    const std::vector<std::uint8_t> payload = zero_checksum_payload(length);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    datagram.resize(std::max(total, datagram.size()), 0xEE);
    return send(std::atoi(argv[2]), datagram);
  }
  if (mode == "build" && argc >= 6) {
    return build(argc - 2, argv + 2);
  }
  if (mode == "flood" && (argc == 6 || argc == 7)) {
    return flood(argv[2], std::atol(argv[3]), std::atol(argv[4]), from_hex(argv[5]),
                 argc == 7 ? std::atoi(argv[6]) : vesk::protocol::kRequestPort);
  }
  if (mode == "first" && argc == 4) {
    return first_arrival(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (mode == "ask" && argc >= 9) {
    return ask(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc - 5, argv + 5);
  }
  std::fputs(
      "usage: daemon_probe link IF SPEED DUPLEX | hold PORT | listen PORT SECONDS |"
      " broadcast eth0|none HEX |"
      " send PORT HEX [TOTAL] |"
      " send-long PORT HEX16 LENGTH TOTAL |"
      " ask ADDRESS SECONDS REPLIES COMMAND SUBCODE MAC12 KEY16 [--bad-checksum] [G.I=HEX]... |"
      " build COMMAND SUBCODE MAC12 KEY16 [--bad-checksum] [G.I=HEX]... |"
      " flood ADDRESS RATE COUNT HEX [PORT] | first PORT SECONDS\n",
      stderr);
  return 2;
}
