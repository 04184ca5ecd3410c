// vesk-sim-listen: watches the PC side of the simulated LAN for the daemons' broadcasts.
//
//   vesk-sim-listen [--count N] [--timeout SECONDS]
//
// Binds UDP port 11001 (with address reuse, so a setup client can listen beside it) in the
// namespace it is started in, and prints one line per datagram, decoded with the project's own
// codec: a start-up announcement as its MAC and IPv4 address, any other datagram as its kind and
// its number of cells. Ends after N start-up announcements or when the time-out passes without
// them (exit status 1), so scripts can wait for a LAN to come up without a bare sleep.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/codec.h"

namespace {

namespace proto = vesk::protocol;

void print_announcement(const proto::Cells& cells) {
  const proto::Cell* mac = proto::find_cell(cells, proto::cells::announcement::kMac);
  const proto::Cell* ip = proto::find_cell(cells, proto::cells::announcement::kIpv4);
  char mac_text[18] = "?";
  char ip_text[INET_ADDRSTRLEN] = "?";
  if (mac != nullptr && mac->value.size() == 6) {
    std::snprintf(mac_text, sizeof mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", mac->value[0],
                  mac->value[1], mac->value[2], mac->value[3], mac->value[4], mac->value[5]);
  }
  if (ip != nullptr && ip->value.size() == 4) {
    inet_ntop(AF_INET, ip->value.data(), ip_text, sizeof ip_text);
  }
  std::printf("announcement: mac %s address %s\n", mac_text, ip_text);
}

// Decodes one datagram; returns true when it was a valid start-up announcement.
bool show(const unsigned char* data, std::size_t size, const sockaddr_in& from) {
  char sender[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  // Unscrambled with the datagram's own key: replies and announcements carry a zero one.
  const std::span<const std::uint8_t> bytes(data, size);
  const proto::Decoded header = proto::decode_header(bytes);
  std::printf("from %s: %zu bytes, command %u subcode %u: ", sender, size, header.command,
              header.subcode);
  const auto d = proto::decode(bytes, header.key);
  if (!d || d->completeness != proto::Completeness::kComplete || d->length == 0) {
    std::printf("malformed (payload length %u)\n", header.length);
    return false;
  }
  if (!d->checksum_ok) {
    std::printf("bad checksum\n");
    return false;
  }
  const bool announcement =
      d->command == proto::command::kDiscovery && d->subcode == proto::subcode::kAnnouncement;
  if (announcement) {
    print_announcement(d->cells);
  } else {
    std::printf("%zu cells\n", d->cells.size());
  }
  return announcement;
}

}  // namespace

int main(int argc, char** argv) {
  long wanted = 0;  // 0: run until killed
  long timeout_s = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--count") {
      wanted = std::strtol(argv[i + 1], nullptr, 10);
    } else if (arg == "--timeout") {
      timeout_s = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      std::fputs("usage: vesk-sim-listen [--count N] [--timeout SECONDS]\n", stderr);
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(proto::kReplyPort);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    std::perror("vesk-sim-listen: bind 11001");
    return 1;
  }
  std::printf("listening on UDP port %u\n", proto::kReplyPort);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  long seen = 0;
  static unsigned char buffer[proto::kDatagramMax];  // owned by main; one datagram at a time
  while (wanted == 0 || seen < wanted) {
    int wait_ms = -1;
    if (timeout_s > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        std::printf("timed out after %ld of %ld announcements\n", seen, wanted);
        return 1;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, wait_ms) <= 0) {
      continue;
    }
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t size =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (size > 0 && show(buffer, static_cast<std::size_t>(size), from)) {
      ++seen;
    }
  }
  close(fd);
  return 0;
}
