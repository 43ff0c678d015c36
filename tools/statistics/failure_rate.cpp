#include "statistics/failure_rate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace shr::tools {
namespace {

// The two-sided 95 % quantile of the standard normal distribution.
constexpr double kZ = 1.959963984540054;

std::string percent(double rate) {
  char text[32];
  // Small rates keep two significant digits: 0.15 %, not 0.1 %.
  std::snprintf(text, sizeof text, rate > 0 && rate < 0.01 ? "%.2g %%" : "%.1f %%", rate * 100);
  return text;
}

// With no failure in n runs, the rate whose chance of n clean runs is 5 %.
double exact_bound(double n) { return 1 - std::pow(0.05, 1 / n); }

}  // namespace

std::optional<RateInterval> failure_rate_95(int failures, int runs) {
  if (runs <= 0) return std::nullopt;
  const double n = runs;
  if (failures == 0) return RateInterval{.low = 0, .high = runs < kRuleOfThreeRuns ? exact_bound(n) : 3 / n};
  const double p = failures / n;
  const double z2 = kZ * kZ;
  const double scale = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / scale;
  const double half = kZ / scale * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  return RateInterval{.low = std::clamp(centre - half, 0.0, 1.0), .high = std::clamp(centre + half, 0.0, 1.0)};
}

std::string failure_rate_text(int failures, int runs) {
  const auto interval = failure_rate_95(failures, runs);
  if (!interval) return "no runs";
  const std::string counted = std::to_string(failures) + (failures == 1 ? " failure in " : " failures in ") +
                              std::to_string(runs) + (runs == 1 ? " run" : " runs");
  if (failures == 0) {
    const std::string bound = runs < kRuleOfThreeRuns ? "1-0.05^(1/" + std::to_string(runs) + ")"
                                                      : "3/" + std::to_string(runs);
    return counted + ": failure rate below " + bound + " = " + percent(interval->high) + " per run (95 % confidence)";
  }
  return counted + ": failure rate " + percent(interval->low) + " to " + percent(interval->high) +
         " per run (95 % confidence)";
}

}  // namespace shr::tools
