// The pcap writer of the simulated segment.
#include "sim/pcap.h"

#include <sys/time.h>

#include <cstdint>

namespace vesk::sim {
namespace {

// Written as raw bytes in host byte order; its 24 bytes have no padding, and a reader tells the
// byte order from the magic number.
struct GlobalHeader {
  std::uint32_t magic = 0xa1b2c3d4;
  std::uint16_t version_major = 2;
  std::uint16_t version_minor = 4;
  std::int32_t thiszone = 0;
  std::uint32_t sigfigs = 0;
  std::uint32_t snaplen = 65535;
  std::uint32_t network = 1;  // LINKTYPE_ETHERNET
};

// Precedes each frame; 16 bytes, also in host byte order.
struct RecordHeader {
  std::uint32_t ts_sec = 0;
  std::uint32_t ts_usec = 0;
  std::uint32_t incl_len = 0;
  std::uint32_t orig_len = 0;
};

}  // namespace

PcapWriter::~PcapWriter() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool PcapWriter::open(const std::string& path, std::uint64_t cap) {
  path_ = path;
  cap_ = cap;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    return false;
  }
  GlobalHeader header;
  // Flushed at once so that the header is on disk before any frame; on failure the file is closed
  // and open reports false.
  if (std::fwrite(&header, sizeof header, 1, file_) != 1 || std::fflush(file_) != 0) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  // The header counts against the cap, so a cap under 40 bytes admits no frame.
  size_ = sizeof header;
  return true;
}

void PcapWriter::write_frame(std::span<const unsigned char> frame) {
  if (file_ == nullptr || capped_) {
    return;
  }
  // With a cap of 1000 and 24 bytes so far, a 60-byte frame needs 24 + 16 + 60 = 100 and is
  // written. Once a frame fails this test, capped_ stays set and even smaller later frames are
  // dropped.
  if (size_ + sizeof(RecordHeader) + frame.size() > cap_) {
    capped_ = true;
    std::fprintf(stderr,
                 "vesk-sim-hub: the capture %s reached its cap of %llu bytes; later frames are "
                 "not captured\n",
                 path_.c_str(), static_cast<unsigned long long>(cap_));
    std::fflush(stderr);
    return;
  }
  size_ += sizeof(RecordHeader) + frame.size();
  timeval now{};
  gettimeofday(&now, nullptr);
  RecordHeader record;
  record.ts_sec = static_cast<std::uint32_t>(now.tv_sec);
  record.ts_usec = static_cast<std::uint32_t>(now.tv_usec);
  // Frames never exceed the snap length: the hub reads at most 65535 bytes.
  record.incl_len = static_cast<std::uint32_t>(frame.size());
  record.orig_len = record.incl_len;
  std::fwrite(&record, sizeof record, 1, file_);
  std::fwrite(frame.data(), 1, frame.size(), file_);
  std::fflush(file_);
}

}  // namespace vesk::sim
