// A pcap writer for the whole simulated segment.
//
// Classic pcap format (magic a1b2c3d4, version 2.4, link type Ethernet). Every frame the hub
// forwards is written once, in the order the hub read it, and flushed at once so that a capture
// can be read while the simulation runs.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace vesk::sim {

class PcapWriter {
 public:
  PcapWriter() = default;
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  ~PcapWriter();

  // Creates (truncates) the file and writes the global header. False when it cannot be written.
  bool open(const std::string& path);
  // Appends one frame with the current wall-clock time; does nothing when no file is open.
  void write_frame(std::span<const unsigned char> frame);

 private:
  std::FILE* file_ = nullptr;  // owned; closed by the destructor
};

}  // namespace vesk::sim
