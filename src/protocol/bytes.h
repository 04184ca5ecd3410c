// Little-endian reads and writes over spans, checked against the span's end: a read past the end
// yields zero bytes (as a zero-filled buffer would), a write past the end is refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vesk::protocol {

inline std::uint8_t byte_at(std::span<const std::uint8_t> data, std::size_t offset) {
  return offset < data.size() ? data[offset] : 0;
}

inline std::uint32_t load_u32le(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // offset + i cannot wrap: offsets stay below the datagram size.
    value |= static_cast<std::uint32_t>(byte_at(data, offset + i)) << (8 * i);
  }
  return value;
}

inline void store_u32le(std::uint8_t* out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Copies n bytes between buffers that do not overlap, eight at a time. The codec's values are a
// few bytes long: a size-optimised x86 build turns memcpy into "rep movsb", whose start-up costs
// more than such a copy, and on the appliance memcpy is a call.
[[gnu::always_inline]] inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from,
                                              std::size_t n) {
  for (; n >= 8; n -= 8, to += 8, from += 8) {
    std::memcpy(to, from, 8);
  }
  if (n >= 4) {
    std::memcpy(to, from, 4);
    to += 4;
    from += 4;
    n -= 4;
  }
  for (; n > 0; --n) {
    *to++ = *from++;
  }
}

// A cursor that appends bytes to a fixed buffer and remembers when something did not fit.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

  bool put_u8(std::uint8_t value) { return put(&value, 1); }
  bool put_u32le(std::uint32_t value) {
    std::uint8_t bytes[4];
    store_u32le(bytes, value);
    return put(bytes, 4);
  }
  bool put(const void* data, std::size_t size) {
    if (overflow_ || size > out_.size() - used_) {
      overflow_ = true;
      return false;
    }
    if (size > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      std::copy(bytes, bytes + size, out_.begin() + static_cast<std::ptrdiff_t>(used_));
    }
    used_ += size;
    return true;
  }

  std::size_t used() const { return used_; }
  bool overflow() const { return overflow_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t used_ = 0;
  bool overflow_ = false;
};

// One packet cell as it lies in a payload: group, item, the value's length (u32 LE), the value.
inline void put_cell(ByteWriter& writer, std::uint8_t group, std::uint8_t item,
                     std::span<const std::uint8_t> value) {
  writer.put_u8(group);
  writer.put_u8(item);
  writer.put_u32le(static_cast<std::uint32_t>(value.size()));
  writer.put(value.data(), value.size());
}

}  // namespace vesk::protocol
