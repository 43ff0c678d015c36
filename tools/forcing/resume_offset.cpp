#include "resume_offset.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace shr::tools {
namespace {

double tenths(double ms) { return std::round(ms * 10) / 10; }

}  // namespace

std::optional<double> estimate_flip(std::span<const ForcedOutcome> outcomes) {
  if (outcomes.size() > kOutcomesConsidered) outcomes = outcomes.last(kOutcomesConsidered);
  std::vector<ForcedOutcome> sorted(outcomes.begin(), outcomes.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const ForcedOutcome& a, const ForcedOutcome& b) { return a.offset_ms < b.offset_ms; });
  const auto hook_wins = std::count_if(sorted.begin(), sorted.end(),
                                       [](const ForcedOutcome& o) { return o.winner == Winner::hook_check; });
  if (hook_wins == 0 || hook_wins == static_cast<long>(sorted.size())) return std::nullopt;

  // Sweep the separating point upwards: a point just above sorted[i] puts
  // every outcome up to i below it. Wrong below: hook-check wins; wrong
  // above: listener wins.
  long wrong_below = 0;
  long wrong_above = static_cast<long>(sorted.size()) - hook_wins;
  long fewest = wrong_above + wrong_below + 1;
  std::vector<double> best;
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    if (sorted[i].winner == Winner::hook_check) {
      ++wrong_below;
    } else {
      --wrong_above;
    }
    if (sorted[i].offset_ms == sorted[i + 1].offset_ms) continue;  // no point between equal offsets
    const long wrong = wrong_below + wrong_above;
    if (wrong < fewest) {
      fewest = wrong;
      best.clear();
    }
    if (wrong == fewest) best.push_back((sorted[i].offset_ms + sorted[i + 1].offset_ms) / 2);
  }
  if (best.empty()) return std::nullopt;  // every outcome at one offset
  return best[(best.size() - 1) / 2];
}

double choose_offset(std::span<const ForcedOutcome> outcomes, SeededRandom& random) {
  const std::optional<double> flip = estimate_flip(outcomes);
  // Every draw is always made, so that one run's choice uses the same
  // number of draws whatever was learned.
  const double spread = random.uniform();
  const double until_exit = random.uniform();
  const double position = random.uniform();
  if (!flip || spread * kSpreadOneIn < 1) {
    if (until_exit * kUntilExitOneIn < 1) return kUntilHookCheckExitsMs;
    return tenths(kLowestOffsetMs + (kHighestOffsetMs - kLowestOffsetMs) * position);
  }
  const double low = std::max(kLowestOffsetMs, *flip - kAimMs);
  const double high = std::min(kUntilHookCheckExitsMs, *flip + kAimMs);
  return tenths(low + (high - low) * position);
}

}  // namespace shr::tools
