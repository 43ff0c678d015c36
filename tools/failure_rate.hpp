// How sure a soak can be of a run's failure rate after N runs, at 95 %
// confidence. With no failure the rate is below 3/N (the rule of three: a
// rate of 3/N or more would have shown at least one failure in N runs with
// probability 95 %). With failures, the Wilson score interval, which, unlike
// the plain p ± 1.96·sqrt(p(1-p)/N), stays inside [0, 1] and is not empty
// when every run failed.
#pragma once

#include <optional>
#include <string>

namespace shr::tools {

struct RateInterval {
  double low = 0;
  double high = 0;
};

// nullopt for no runs. `failures` must lie in [0, runs].
std::optional<RateInterval> failure_rate_95(int failures, int runs);

// One line for the summary:
//   "no runs"
//   "0 failures in 200 runs: failure rate below 3/200 = 1.5 % per run (95 % confidence)"
//   "3 failures in 100 runs: failure rate 1.0 % to 8.5 % per run (95 % confidence)"
std::string failure_rate_text(int failures, int runs);

}  // namespace shr::tools
