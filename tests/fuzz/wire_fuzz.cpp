// Wire-level fuzzing of a running daemon: well-formed, correctly checksummed requests with random
// cells for every routed command, sent by broadcast from the PC of a simulated LAN.
//
//   wire_fuzz NETNS MAC12 REQUESTS SEED SECONDS [--slow] [--log FILE]
//
// Requests go out in batches. Each batch ends with a probe, a plain request the daemon always
// answers (server information, setup sub-function 4 or factory MAC without credentials), and the
// batch holds no other request of the probe's kind; since the daemon handles one datagram at a
// time, the probe's reply shows that it is alive and has handled the whole batch. A probe that
// stays unanswered (after one resend) ends the run with exit status 1 and the batch's datagrams in
// hex. The run stops after REQUESTS requests or SECONDS seconds, whichever comes first.
//
// Requests go to 255.255.255.255:11000, so they reach the appliance whatever address a setup
// request gave it, and replies come back by broadcast to port 11001. What would end the run
// rather than test the daemon is left out: no install (it reboots) and no self-update (the
// process ends); no format and no RAID creation that would really run (they block for tens of
// seconds) but a few with --slow, and no appliance address whose replies the PC would drop
// (strands()). Factory MAC requests carry the right credentials at times, so the appliance must not
// be in factory mode. Text cells include shell metacharacters that would create /tmp/fz on the
// appliance if a text ever reached a shell unquoted.
//
// It sends broadcasts, so it runs only inside the simulation's network namespace NETNS (a name in
// /run/netns, such as NAME-pc) and refuses to run anywhere else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/packet.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The request kinds drawn, and the reply subcode each is answered with (0: no reply expected).
enum Kind { kDiscovery, kServerInfo, kSetup, kMaintenance, kFactory, kUnrouted, kKinds };
constexpr const char* kKindNames[kKinds] = {"discovery",   "server",  "setup",
                                            "maintenance", "factory", "unrouted"};

constexpr std::size_t kPayloadMax = 1000;  // stays below the 1004 bytes a request may carry
constexpr std::size_t kBatch = 16;

struct Cell {
  std::uint8_t group;
  std::uint8_t item;
  Bytes value;
};

struct Request {
  Kind kind;
  std::uint8_t command;
  std::uint8_t subcode;
  std::vector<Cell> cells;
};

Cell* first(std::vector<Cell>& cells, std::uint8_t group, std::uint8_t item) {
  for (Cell& cell : cells) {
    if (cell.group == group && cell.item == item) {
      return &cell;
    }
  }
  return nullptr;
}

// A cell's value as the daemon reads a text: up to its first NUL byte, at most 50 bytes.
std::string text_of(const Cell* cell) {
  if (cell == nullptr) {
    return {};
  }
  const std::size_t n = std::min<std::size_t>(cell->value.size(), 50);
  std::string text(cell->value.begin(), cell->value.begin() + static_cast<long>(n));
  return text.substr(0, text.find('\0'));
}

class Generator {
 public:
  Generator(std::uint64_t seed, bool slow) : rng_(seed), slow_left_(slow ? kSlowPerRun : 0) {}

  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(rng_()); }

  Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) {
      b = byte();
    }
    return out;
  }

  // A binary field of `width` bytes: mostly exact, sometimes shorter, wider or empty.
  Bytes binary(std::size_t width, Bytes exact) {
    switch (below(10)) {
      case 0:
        return random_bytes(below(static_cast<unsigned>(width)));
      case 1: {
        Bytes wide = exact;
        const Bytes tail = random_bytes(1 + below(12));
        wide.insert(wide.end(), tail.begin(), tail.end());
        return wide;
      }
      case 2:
        return random_bytes(width);
      default:
        return exact;
    }
  }

  Bytes text() {
    using namespace std::string_view_literals;
    static constexpr std::string_view kHostile[] = {";touch /tmp/fz"sv,
                                                    "$(touch /tmp/fz)"sv,
                                                    "`touch /tmp/fz`"sv,
                                                    "a\ntouch /tmp/fz\n"sv,
                                                    "|touch /tmp/fz"sv,
                                                    "&touch /tmp/fz&"sv,
                                                    "'\";touch /tmp/fz"sv,
                                                    "x > /tmp/fz"sv,
                                                    "%s%s%s%s%n%n"sv,
                                                    "../../../../etc"sv,
                                                    "-rf /"sv,
                                                    "\x1b[2J\x1b[H"sv,
                                                    "admin\0qorvi"sv,
                                                    "\r\nnameserver 1"sv,
                                                    "198.51.100.100"sv,
                                                    "eth0 1.2.3.4"sv};
    switch (below(8)) {
      case 0: {
        const std::string_view pick = kHostile[below(std::size(kHostile))];
        return Bytes(pick.begin(), pick.end());
      }
      case 1:
        return random_bytes(below(64));  // control bytes, NULs, anything
      case 2: {
        Bytes out(48 + below(20), 'x');  // around the 50 bytes a received value keeps
        out.back() = '9';
        return out;
      }
      case 3:
        return {};
      default: {
        Bytes out(below(40));
        for (auto& c : out) {
          c = static_cast<std::uint8_t>(' ' + below(95));
        }
        return out;
      }
    }
  }

  Bytes ipv4() {
    Bytes exact;
    switch (below(6)) {
      case 0:
        exact = {192, 0, 2, static_cast<std::uint8_t>(2 + below(250))};
        break;
      case 1:
        exact = {10, byte(), byte(), byte()};
        break;
      case 2:
        exact = {0, 0, 0, 0};
        break;
      case 3:
        exact = {255, 255, 255, 255};
        break;
      default:
        exact = random_bytes(4);
    }
    return binary(4, exact);
  }

  Bytes netmask() {
    const unsigned bits = below(3) == 0 ? below(33) : 24;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    Bytes exact = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                   static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
    if (chance(10)) {
      exact = random_bytes(4);
    }
    return binary(4, exact);
  }

  Bytes dns() {
    static const char* const kLists[] = {
        "198.51.100.1", "198.51.100.1 198.51.100.2",  "198.51.100.1\r\n198.51.100.2\r\nexample.net",
        "0.0.0.0",      "198.51.100.1;touch /tmp/fz", "nameserver 198.51.100.9\nsearch x"};
    if (chance(60)) {
      const char* pick = kLists[below(std::size(kLists))];
      return Bytes(pick, pick + std::strlen(pick));
    }
    return text();
  }

  Bytes time_value() {
    Bytes exact = {0xE8,
                   0x07,
                   static_cast<std::uint8_t>(1 + below(12)),
                   static_cast<std::uint8_t>(1 + below(28)),
                   static_cast<std::uint8_t>(below(24)),
                   static_cast<std::uint8_t>(below(60)),
                   static_cast<std::uint8_t>(below(60)),
                   byte()};
    if (chance(30)) {
      exact = random_bytes(8);  // month 200, hour 99 and the like
    }
    return binary(8, exact);
  }

  Bytes mac_text() {
    static const char* const kMacs[] = {"02:00:00:10:20:30",
                                        "02:00:00:10:20:3",
                                        "02:00:00:10:20:300",
                                        "ZZ:00:00:10:20:30",
                                        "02:00:00:10:20:30;touch /tmp/fz",
                                        "ff:ff:ff:ff:ff:ff",
                                        "00:00:00:00:00:00",
                                        "02-00-00-10-20-30"};
    if (chance(60)) {
      const char* pick = kMacs[below(std::size(kMacs))];
      return Bytes(pick, pick + std::strlen(pick));
    }
    return text();
  }

  // The administrator's credentials now and then (when `allow_right`), else wrong or absent.
  void credentials(std::vector<Cell>& cells, bool allow_right) {
    const unsigned pick = below(10);
    if (pick < 3) {
      return;
    }
    if (allow_right && pick == 9) {
      cells.push_back({3, 0, Bytes{'a', 'd', 'm', 'i', 'n'}});
      cells.push_back({3, 1, Bytes{'q', 'o', 'r', 'v', 'i'}});
      return;
    }
    cells.push_back({3, 0, pick < 6 ? Bytes{'a', 'd', 'm', 'i', 'n'} : text()});
    cells.push_back({3, 1, text()});
  }

  // Up to three cells of any tag, and at times a second copy of a cell already there.
  void extras(std::vector<Cell>& cells) {
    for (unsigned i = below(4); i > 0; --i) {
      cells.push_back({byte(), below(3) == 0 ? byte() : static_cast<std::uint8_t>(below(20)),
                       chance(50) ? random_bytes(below(60)) : text()});
    }
    if (!cells.empty() && chance(10)) {
      Cell copy = cells[below(static_cast<unsigned>(cells.size()))];
      copy.value = random_bytes(copy.value.size());
      cells.push_back(copy);
    }
    if (chance(30)) {
      std::shuffle(cells.begin(), cells.end(), rng_);
    }
  }

  void setup_cells(std::vector<Cell>& cells) {
    std::uint8_t function = static_cast<std::uint8_t>(1 + below(5));
    if (chance(8)) {
      function = byte();
    }
    if (!chance(4)) {
      cells.push_back({0, 0, chance(10) ? binary(1, {function}) : Bytes{function}});
    }
    switch (function) {
      case 1:
      case 5: {
        if (chance(70)) {
          cells.push_back({2, 1, text()});
        }
        const unsigned mode = below(10);
        if (mode < 9) {
          cells.push_back({1, 0, binary(1, {static_cast<std::uint8_t>(mode < 7 ? 0 : 1)})});
        }
        if (chance(90)) {
          cells.push_back({1, 2, ipv4()});
        }
        if (chance(90)) {
          cells.push_back({1, 4, netmask()});
        }
        if (chance(60)) {
          cells.push_back({1, 3, ipv4()});
        }
        if (chance(60)) {
          cells.push_back({1, 6, dns()});
        }
        if (chance(20)) {
          cells.push_back({1, 5, ipv4()});
        }
        break;
      }
      case 2:
        if (chance(90)) {
          cells.push_back({2, 5, time_value()});
        }
        for (std::uint8_t group = 6; group <= 9; ++group) {
          if (chance(70)) {
            cells.push_back({group, 0, binary(1, {static_cast<std::uint8_t>(below(3))})});
          }
        }
        break;
      case 3: {
        // 'J', '0' and '1' build a RAID volume, which takes about a minute.
        static const std::uint8_t kQuick[] = {'5', '6', '2', 'j', 'X', 0, 0xFF, ';', '`'};
        const std::uint8_t type = take_slow(5) ? static_cast<std::uint8_t>("J01"[below(3)])
                                               : kQuick[below(std::size(kQuick))];
        if (chance(90)) {
          cells.push_back({5, 0, binary(1, {type})});
        }
        break;
      }
      case 4:
        if (chance(80)) {
          cells.push_back({3, 2, text()});
        }
        if (chance(80)) {
          cells.push_back({3, 3, text()});
        }
        break;
      default:
        break;
    }
    credentials(cells, true);
  }

  void maintenance_cells(std::vector<Cell>& cells) {
    // 2 installs and reboots, 4 replaces the daemon: never sent. 0, 3 and 5 to 255 do nothing
    // but print; 1 formats, which only the right credentials let run.
    static const std::uint8_t kFunctions[] = {0, 1, 1, 1, 3, 5, 9, '1', '2', 0xFF};
    const std::uint8_t function = kFunctions[below(std::size(kFunctions))];
    if (!chance(10)) {
      Bytes value = binary(1, {function});
      if (value.empty() || value[0] == 2 || value[0] == 4) {
        value = {function};
      }
      cells.push_back({11, 0, value});
    }
    credentials(cells, function != 1 || take_slow(30));
  }

  // The random extras and shuffles may have put a cell in front that would reboot the appliance,
  // end the daemon or block it for a minute: the first such cell, the one the daemon reads, is
  // made harmless.
  void keep_reachable(Request& r) const {
    if (r.kind == kMaintenance) {
      Cell* function = first(r.cells, 11, 0);
      const bool right =
          text_of(first(r.cells, 3, 0)) == "admin" && text_of(first(r.cells, 3, 1)) == "qorvi";
      if (function != nullptr && !function->value.empty() &&
          (function->value[0] == 2 || function->value[0] == 4 ||
           (function->value[0] == 1 && right && !slow_now_))) {
        function->value[0] = 0;
      }
    } else if (r.kind == kSetup) {
      Cell* type = first(r.cells, 5, 0);
      if (!slow_now_ && type != nullptr && !type->value.empty() &&
          (type->value[0] == 'J' || type->value[0] == '0' || type->value[0] == '1')) {
        type->value[0] = 'X';
      }
      Cell* address = first(r.cells, 1, 2);
      if (address != nullptr && address->value.size() >= 4 && strands(address->value)) {
        address->value[0] = 192;
        address->value[1] = 0;
        address->value[2] = 2;
        address->value[3] = static_cast<std::uint8_t>(2 + address->value[3] % 252);
      }
    }
  }

  // An appliance address whose replies the PC (192.0.2.1/24) drops as coming from a martian
  // source: 0/8, loopback, multicast and above, the PC's own address, and the network and
  // broadcast addresses of the PC's subnet. Such an address would cut the run off from the daemon,
  // so it is never sent.
  static bool strands(const Bytes& a) {
    const bool pc_subnet = a[0] == 192 && a[1] == 0 && a[2] == 2;
    return a[0] == 0 || a[0] == 127 || a[0] >= 224 ||
           (pc_subnet && (a[3] == 0 || a[3] == 1 || a[3] == 255));
  }

  Request next(Kind kind) {
    Request r{kind, 0, 0, {}};
    slow_now_ = false;
    switch (kind) {
      case kDiscovery:
        r.command = 1;
        r.subcode = 1;
        break;
      case kServerInfo:
        r.command = 2;
        r.subcode = 1;
        credentials(r.cells, true);
        break;
      case kSetup:
        r.command = 2;
        r.subcode = 3;
        setup_cells(r.cells);
        break;
      case kMaintenance:
        r.command = 5;
        r.subcode = 1;
        maintenance_cells(r.cells);
        break;
      case kFactory:
        r.command = 6;
        r.subcode = 1;
        if (chance(85)) {
          r.cells.push_back({1, 16, mac_text()});
        }
        credentials(r.cells, true);
        break;
      default: {
        // A routed command with an unrouted subcode, or a command without routes.
        static const std::uint8_t kPairs[][2] = {{1, 3}, {2, 2}, {2, 4}, {2, 9}, {5, 2},
                                                 {5, 0}, {6, 2}, {0, 1}, {3, 1}, {7, 1}};
        const auto& pair = kPairs[below(std::size(kPairs))];
        r.command = pair[0];
        r.subcode = pair[1];
        break;
      }
    }
    extras(r.cells);
    keep_reachable(r);
    return r;
  }

  vesk::protocol::Key key() {
    vesk::protocol::Key k{};
    while (std::all_of(k.begin(), k.end(), [](std::uint8_t b) { return b == 0; })) {
      for (auto& b : k) {
        b = chance(20) ? 0 : byte();
      }
    }
    return k;
  }

 private:
  std::mt19937_64 rng_;
  // With --slow, at most this many real formats and RAID builds per run: each blocks the daemon
  // for up to about a minute and a half.
  static constexpr int kSlowPerRun = 4;
  int slow_left_;
  bool slow_now_ = false;  // the request being drawn may format or build a RAID volume

  bool take_slow(unsigned percent) {
    if (slow_left_ > 0 && !slow_now_ && chance(percent)) {
      --slow_left_;
      slow_now_ = true;
    }
    return slow_now_;
  }
};

void put_u32le(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// The datagram of a request: header, scrambled cells (as many as fit) and the checksum.
Bytes encode(const Request& r, const vesk::protocol::Address& mac, const vesk::protocol::Key& key) {
  Bytes payload;
  for (const Cell& cell : r.cells) {
    if (payload.size() + 6 + cell.value.size() > kPayloadMax) {
      break;
    }
    payload.push_back(cell.group);
    payload.push_back(cell.item);
    put_u32le(payload, static_cast<std::uint32_t>(cell.value.size()));
    payload.insert(payload.end(), cell.value.begin(), cell.value.end());
  }
  vesk::protocol::packet_scramble(key, payload);
  const std::uint8_t* sum = vesk::protocol::packet_checksum(payload);
  Bytes datagram{r.command, r.subcode};
  datagram.insert(datagram.end(), mac.begin(), mac.end());
  datagram.insert(datagram.end(), key.begin(), key.end());
  put_u32le(datagram, static_cast<std::uint32_t>(payload.size()));
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  datagram.push_back(sum[0]);
  datagram.push_back(sum[1]);
  return datagram;
}

std::string hex(const Bytes& bytes) {
  std::string out;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    out += pair;
  }
  return out;
}

// True when this process runs in the named network namespace of /run/netns (one that a
// simulation made), never the host's own.
bool in_simulation_namespace(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    return false;
  }
  struct stat self {};
  struct stat named {};
  const std::string path = "/run/netns/" + name;
  return ::stat("/proc/self/ns/net", &self) == 0 && ::stat(path.c_str(), &named) == 0 &&
         self.st_ino == named.st_ino && self.st_dev == named.st_dev;
}

class Link {
 public:
  Link() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const int buffer = 1 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(vesk::protocol::kReplyPort);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~Link() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool ok() const { return ok_; }

  bool send(const Bytes& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(vesk::protocol::kRequestPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
  }

  // Waits until `deadline` for a datagram from port 11000; its first two bytes, or {0, 0}.
  std::array<std::uint8_t, 2> receive(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return {0, 0};
    }
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(left / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(left % 1000000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 2 || from.sin_port != htons(vesk::protocol::kRequestPort)) {
      return {0, 0};
    }
    return {buffer[0], buffer[1]};
  }

 private:
  int fd_;
  bool ok_ = false;
};

struct Probe {
  Kind kind;
  std::uint8_t command;
  std::uint8_t subcode;
  std::vector<Cell> cells;
};

const Probe kProbes[] = {
    {kServerInfo, 2, 1, {}},
    {kSetup, 2, 3, {{0, 0, {4}}}},
    {kFactory, 6, 1, {}},
};

Kind draw_kind(Generator& g, Kind excluded) {
  // Setup requests reach the most code; discovery answers are budgeted by the daemon.
  static const Kind kWeights[] = {kDiscovery,   kServerInfo,  kServerInfo, kSetup,   kSetup,
                                  kSetup,       kSetup,       kSetup,      kSetup,   kMaintenance,
                                  kMaintenance, kMaintenance, kFactory,    kFactory, kUnrouted};
  for (;;) {
    const Kind kind = kWeights[g.below(std::size(kWeights))];
    if (kind != excluded) {
      return kind;
    }
  }
}

int usage() {
  std::fputs("usage: wire_fuzz NETNS MAC12 REQUESTS SEED SECONDS [--slow] [--log FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    return usage();
  }
  const std::string netns = argv[1];
  const std::string mac_hex = argv[2];
  const long requests = std::atol(argv[3]);
  const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
  const long seconds = std::atol(argv[5]);
  bool slow = false;
  std::FILE* log = nullptr;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--slow") == 0) {
      slow = true;
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log = std::fopen(argv[++i], "w");
    } else {
      return usage();
    }
  }
  vesk::protocol::Address mac{};
  if (mac_hex.size() != 12 || requests <= 0 || seconds <= 0) {
    return usage();
  }
  for (std::size_t i = 0; i < mac.size(); ++i) {
    mac[i] = static_cast<std::uint8_t>(std::stoul(mac_hex.substr(2 * i, 2), nullptr, 16));
  }
  if (!in_simulation_namespace(netns)) {
    std::fprintf(stderr, "wire_fuzz: runs only inside the network namespace %s of /run/netns\n",
                 netns.c_str());
    return 2;
  }
  Link link;
  if (!link.ok()) {
    std::perror("wire_fuzz: UDP port 11001");
    return 2;
  }
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  Generator g(seed, slow);
  const auto probe_wait = std::chrono::seconds(slow ? 150 : 30);
  const auto started = Clock::now();
  const auto end = started + std::chrono::seconds(seconds);
  long sent_by_kind[kKinds] = {};
  long sent = 0;
  long batches = 0;
  long replies = 0;
  while (sent < requests && Clock::now() < end) {
    const Probe& probe = kProbes[batches % std::size(kProbes)];
    std::vector<Bytes> batch;
    for (std::size_t i = 0; i < kBatch && sent < requests; ++i, ++sent) {
      const Request r = g.next(draw_kind(g, probe.kind));
      batch.push_back(encode(r, mac, g.key()));
      ++sent_by_kind[r.kind];
      if (!link.send(batch.back())) {
        std::perror("wire_fuzz: send");
        return 1;
      }
      if (log != nullptr) {
        std::fprintf(log, "%ld %s %s\n", sent, kKindNames[r.kind], hex(batch.back()).c_str());
      }
    }
    const Request probe_request{probe.kind, probe.command, probe.subcode, probe.cells};
    const Bytes probe_datagram = encode(probe_request, mac, g.key());
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
      link.send(probe_datagram);
      const auto deadline = Clock::now() + probe_wait;
      while (!answered && Clock::now() < deadline) {
        const auto head = link.receive(deadline);
        if (head[0] == 0) {
          continue;
        }
        ++replies;
        answered = head[0] == probe.command && head[1] == probe.subcode + 1;
      }
    }
    ++batches;
    if (!answered) {
      std::printf("FAIL: no answer to the probe after request %ld; the batch (seed %llu):\n", sent,
                  static_cast<unsigned long long>(seed));
      for (const Bytes& datagram : batch) {
        std::printf("  %s\n", hex(datagram).c_str());
      }
      return 1;
    }
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  std::printf("sent %ld requests in %ld batches, %lld s:", sent, batches,
              static_cast<long long>(elapsed));
  for (int k = 0; k < kKinds; ++k) {
    std::printf(" %s %ld", kKindNames[k], sent_by_kind[k]);
  }
  std::printf("; %ld replies; every probe answered\n", replies);
  if (log != nullptr) {
    std::fclose(log);
  }
  return 0;
}
