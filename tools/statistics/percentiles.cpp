#include "statistics/percentiles.hpp"

#include <algorithm>

namespace shr::tools {
namespace {

// The ceil(percent/100 * n)-th smallest of the sorted samples, in whole
// numbers so that no rounding of a double moves the rank.
double nearest_rank(const std::vector<double>& sorted, std::size_t percent) {
  const std::size_t rank = (percent * sorted.size() + 99) / 100;
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

std::optional<Percentiles> percentiles(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::sort(samples.begin(), samples.end());
  return Percentiles{.p50 = nearest_rank(samples, 50),
                     .p90 = nearest_rank(samples, 90),
                     .p99 = nearest_rank(samples, 99),
                     .max = samples.back(),
                     .samples = samples.size()};
}

}  // namespace shr::tools
