// A pcap writer for the whole simulated segment.
//
// Classic pcap format (magic a1b2c3d4, version 2.4, link type Ethernet). Every frame the hub
// forwards is written once, in the order the hub read it, and flushed at once so that a capture
// can be read while the simulation runs. The file stops growing at its cap: the first frame that
// would pass it is not written, and the hub says so once on its standard error.
#pragma once

#include <cstdint>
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

  // Creates (truncates) the file and writes the global header; the file never grows past `cap`
  // bytes. False when it cannot be written.
  bool open(const std::string& path, std::uint64_t cap);
  // Appends one frame with the current wall-clock time; does nothing when no file is open or
  // the frame would pass the cap.
  void write_frame(std::span<const unsigned char> frame);
  bool capped() const { return capped_; }

 private:
  std::FILE* file_ = nullptr;  // owned; closed by the destructor
  std::string path_;
  std::uint64_t cap_ = 0;
  std::uint64_t size_ = 0;  // bytes written so far
  bool capped_ = false;
};

}  // namespace vesk::sim
