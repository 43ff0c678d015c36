// A small random source whose every draw follows from its seed alone, on any
// platform and standard library (SplitMix64), so that a soak's --seed repeats
// its choices. Not for anything secret.
#pragma once

#include <cstdint>

namespace shr::tools {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next();
  // Uniform in [0, 1), from the top 53 bits of next().
  double uniform();

 private:
  std::uint64_t state_;
};

}  // namespace shr::tools
