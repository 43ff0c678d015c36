// Nearest-rank percentiles: the p-th percentile of n samples is the
// ceil(p/100 * n)-th smallest, so every value reported is one that was
// measured, and a rare slow run shows in p99 once it is one run in a hundred.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace shr::tools {

struct Percentiles {
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double max = 0;
  std::size_t samples = 0;
};

// nullopt for no samples.
std::optional<Percentiles> percentiles(std::vector<double> samples);

}  // namespace shr::tools
