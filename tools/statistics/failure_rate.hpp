// How sure a soak can be of a run's failure rate after N runs, at 95 %
// confidence. With no failure in N runs the rate is below 1 - 0.05^(1/N),
// exactly: a higher rate would have shown at least one failure with
// probability 95 %. From kRuleOfThreeRuns runs on that is close to 3/N, the
// rule of three, which is said instead as the easier figure to check; below
// it 3/N is too loose (3/2 is no rate at all). With failures, the Wilson score interval, which, unlike
// the plain p ± 1.96·sqrt(p(1-p)/N), stays inside [0, 1] and is not empty
// when every run failed.
#pragma once

#include <optional>
#include <string>

namespace shr::tools {

inline constexpr int kRuleOfThreeRuns = 30;

struct RateInterval {
  double low = 0;
  double high = 0;
};

// nullopt for no runs. `failures` must lie in [0, runs].
std::optional<RateInterval> failure_rate_95(int failures, int runs);

// One line for the summary:
//   "no runs"
//   "0 failures in 200 runs: failure rate below 3/200 = 1.5 % per run (95 % confidence)"
//   "0 failures in 2 runs: failure rate below 1-0.05^(1/2) = 77.6 % per run (95 % confidence)"
//   "3 failures in 100 runs: failure rate 1.0 % to 8.5 % per run (95 % confidence)"
std::string failure_rate_text(int failures, int runs);

}  // namespace shr::tools
