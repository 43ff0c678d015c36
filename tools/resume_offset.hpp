// Where to aim a forced run. The soak stops the listener when the send
// starts and resumes it at an offset from the hook-check's start; below some
// offset the listener takes the message first, above it the hook-check does.
// That flip offset is where both consumers look at the message at once, so
// most forced runs are aimed near it. It is learned from the forced runs'
// outcomes: the offset each was resumed at, as measured, and which path won.
//
// The choice is a function of the outcomes so far and a seeded random
// source alone, so the same seed and the same outcomes give the same offsets.
#pragma once

#include <optional>
#include <span>

#include "seeded_random.hpp"

namespace shr::tools {

enum class Winner { listener, hook_check };

struct ForcedOutcome {
  double offset_ms = 0;  // resume time minus the hook-check's start
  Winner winner = Winner::listener;
};

// The range offsets are chosen from. Below it the listener would be resumed
// long before the hook-check looks; above it the hook-check has long ended,
// and the listener is resumed when it exits anyway.
inline constexpr double kLowestOffsetMs = -20;
inline constexpr double kHighestOffsetMs = 20;
// Aimed offsets lie within this distance of the flip.
inline constexpr double kAimMs = 3;
// One forced run in this many is spread over the whole range, so a wrong
// estimate is corrected by what those runs show.
inline constexpr unsigned kSpreadOneIn = 4;
// Only the latest outcomes count: timing drifts over a long soak, and the
// estimate stays cheap however long the soak runs.
inline constexpr std::size_t kOutcomesConsidered = 400;

// The offset that separates listener wins (below) from hook-check wins
// (above) with the fewest outcomes on the wrong side: the middle one of the
// best separating points, each halfway between two neighbouring offsets.
// Considers the last kOutcomesConsidered outcomes; nullopt until both paths
// have won at least once among them.
std::optional<double> estimate_flip(std::span<const ForcedOutcome> outcomes);

// The next offset in ms, in [kLowestOffsetMs, kHighestOffsetMs], to 0.1 ms:
// uniform over the range until a flip is learned; then within kAimMs of it,
// but for one run in kSpreadOneIn (on average), uniform over the range.
double choose_offset(std::span<const ForcedOutcome> outcomes, SeededRandom& random);

}  // namespace shr::tools
