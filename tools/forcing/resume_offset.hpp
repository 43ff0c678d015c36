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

// The range spread offsets are chosen from. Below it the listener would be
// resumed long before the hook-check looks; a quick hook-check has long
// ended above it, and the listener is resumed when it exits anyway.
inline constexpr double kLowestOffsetMs = -20;
inline constexpr double kHighestOffsetMs = 20;
// An offset past the stop's 1 s bound: the listener is resumed when the
// hook-check exits. A slow hook-check may not look within kHighestOffsetMs;
// waiting for its exit lets it win wherever its look lies, and so shows the
// flip when it lies above the range.
inline constexpr double kUntilHookCheckExitsMs = 1000;
// One spread run in this many waits for the hook-check's exit.
inline constexpr unsigned kUntilExitOneIn = 5;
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

// The next offset in ms, to 0.1 ms. Until a flip is learned every run is
// spread: one in kUntilExitOneIn (on average) is kUntilHookCheckExitsMs, the
// others uniform over [kLowestOffsetMs, kHighestOffsetMs]. Then runs are
// aimed within kAimMs of the flip (never below kLowestOffsetMs), but for one
// run in kSpreadOneIn, which is spread as before.
double choose_offset(std::span<const ForcedOutcome> outcomes, SeededRandom& random);

}  // namespace shr::tools
