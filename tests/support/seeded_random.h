// Randomised round trips: a generator seeded from the system whose seed every failure message of
// the test shows, so that a failing round can be replayed by fixing the seed.
//
//   SeededRandom random;  // on the test's stack, for the test's whole length
//   Key key;
//   random.fill(key);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace vesk::test {

class SeededRandom {
 public:
  explicit SeededRandom(unsigned seed = std::random_device{}())
      : engine_(seed), trace_(__FILE__, __LINE__, "seed " + std::to_string(seed)) {}
  SeededRandom(const SeededRandom&) = delete;
  SeededRandom& operator=(const SeededRandom&) = delete;

  // A number below `bound`.
  unsigned below(unsigned bound) { return static_cast<unsigned>(engine_() % bound); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(engine_()); }
  void fill(std::span<std::uint8_t> out) {
    for (std::uint8_t& b : out) {
      b = byte();
    }
  }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    fill(out);
    return out;
  }

 private:
  std::mt19937 engine_;
  ::testing::ScopedTrace trace_;
};

}  // namespace vesk::test
