// vesk-sim-hub: the user-space Ethernet hub of the simulated appliance LAN.
//
//   vesk-sim-hub [--pcap FILE] [--pcap-cap BYTES] [--ready FILE] [--home NETNS_PATH] PORT...
//   PORT = NETNS_PATH,IFNAME,MAC,SPEED
//
// Creates one TAP port per PORT inside its network namespace, then repeats every frame read from
// one port to every other port (a hub, not a switch: the appliances see each other's traffic as
// on a shared segment) and, with --pcap, writes each frame once to a capture file, which stops
// growing at --pcap-cap bytes (64 MiB unless given). --home moves
// the hub itself into a namespace of the simulation afterwards, so no socket of it ever lives in
// the host's namespace. The ready file is written when every port exists; SIGTERM or SIGINT end
// the hub, which closes the ports and so removes the devices.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/pcap.h"
#include "sim/tap.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;  // set by the signal handler, read by the loop

void on_stop_signal(int) {
  g_stop = 1;
}

int usage() {
  std::fputs(
      "usage: vesk-sim-hub [--pcap FILE] [--pcap-cap BYTES] [--ready FILE] [--home NETNS_PATH] "
      "NETNS_PATH,IFNAME,MAC,SPEED...\n",
      stderr);
  return 2;
}

bool enter_namespace(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

bool write_ready(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return false;
  }
  std::fprintf(file, "%d\n", static_cast<int>(getpid()));
  return std::fclose(file) == 0;
}

// Moves frames until a stop signal. A port whose write fails (its interface is down, its queue
// is full) simply misses that frame, as a cable to a switched-off machine would.
void forward(std::vector<pollfd>& ports, vesk::sim::PcapWriter& pcap) {
  static unsigned char frame[65536];  // owned by the loop; one frame at a time
  while (g_stop == 0) {
    int ready = poll(ports.data(), ports.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("vesk-sim-hub: poll");
      return;
    }
    for (std::size_t from = 0; from < ports.size(); ++from) {
      if ((ports[from].revents & POLLIN) == 0) {
        continue;
      }
      // Drain the port so one busy appliance cannot starve the others for long.
      for (int burst = 0; burst < 64; ++burst) {
        ssize_t length = read(ports[from].fd, frame, sizeof frame - 1);
        if (length <= 0) {
          break;
        }
        std::span<const unsigned char> bytes(frame, static_cast<std::size_t>(length));
        pcap.write_frame(bytes);
        for (std::size_t to = 0; to < ports.size(); ++to) {
          if (to != from) {
            [[maybe_unused]] ssize_t written = write(ports[to].fd, frame, bytes.size());
          }
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The hub outlives the command that started it: it keeps none of that command's descriptors
  // (a lock its caller held would stay held for as long as the simulation is up).
  close_range(3, ~0U, 0);
  std::string pcap_path;
  std::string ready_path;
  std::string home_path;
  std::uint64_t pcap_cap = 64ULL << 20;
  std::vector<vesk::sim::PortSpec> wanted;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--pcap-cap" && i + 1 < argc) {
      std::string value = argv[++i];
      if (value.empty() || value.size() > 15 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "vesk-sim-hub: bad --pcap-cap '%s'\n", value.c_str());
        return usage();
      }
      pcap_cap = std::stoull(value);
      continue;
    }
    if ((arg == "--pcap" || arg == "--ready" || arg == "--home") && i + 1 < argc) {
      std::string& target = arg == "--pcap" ? pcap_path : arg == "--ready" ? ready_path : home_path;
      target = argv[++i];
      continue;
    }
    vesk::sim::PortSpec wanted_port;
    if (!vesk::sim::parse_port_spec(arg, wanted_port)) {
      std::fprintf(stderr, "vesk-sim-hub: bad port '%s'\n", arg.c_str());
      return usage();
    }
    wanted.push_back(wanted_port);
  }
  if (wanted.size() < 2) {
    return usage();
  }

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vesk::sim::PcapWriter pcap;
  if (!pcap_path.empty() && !pcap.open(pcap_path, pcap_cap)) {
    std::fprintf(stderr, "vesk-sim-hub: cannot write %s: %s\n", pcap_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::vector<pollfd> ports;
  for (const auto& wanted_port : wanted) {
    int fd = vesk::sim::open_tap_port(wanted_port);
    if (fd < 0) {
      for (auto& port : ports) {
        close(port.fd);
      }
      return 1;
    }
    ports.push_back(pollfd{fd, POLLIN, 0});
  }
  if (!home_path.empty() && !enter_namespace(home_path)) {
    std::fprintf(stderr, "vesk-sim-hub: cannot enter %s\n", home_path.c_str());
    return 1;
  }
  if (!ready_path.empty() && !write_ready(ready_path)) {
    std::fprintf(stderr, "vesk-sim-hub: cannot write %s\n", ready_path.c_str());
    return 1;
  }
  forward(ports, pcap);
  for (auto& port : ports) {
    close(port.fd);
  }
  return 0;
}
