// Aiming forced runs: the flip estimate from outcomes whose answer is known,
// and the offset chooser as a function of the outcomes and the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "resume_offset.hpp"
#include "seeded_random.hpp"

namespace {

using shr::tools::choose_offset;
using shr::tools::estimate_flip;
using shr::tools::ForcedOutcome;
using shr::tools::kAimMs;
using shr::tools::kHighestOffsetMs;
using shr::tools::kLowestOffsetMs;
using shr::tools::kUntilHookCheckExitsMs;
using shr::tools::SeededRandom;
using shr::tools::Winner;

constexpr Winner L = Winner::listener;
constexpr Winner H = Winner::hook_check;

TEST(FlipEstimate, SeparatesListenerWinsBelowFromHookCheckWinsAbove) {
  const struct {
    const char* name;
    std::vector<ForcedOutcome> outcomes;
    std::optional<double> flip;
  } cases[] = {
      {"no outcomes", {}, std::nullopt},
      {"listener only", {{-5, L}, {1, L}, {9, L}}, std::nullopt},
      {"hook-check only", {{2, H}, {3, H}}, std::nullopt},
      {"clean split, unsorted", {{4, H}, {-3, L}, {1, L}, {10, H}}, 2.5},
      {"one of each", {{0, L}, {1, H}}, 0.5},
      // 1.5 and 3.5 each leave one outcome on the wrong side, every other
      // point more; of two best points the lower one is the middle one.
      {"a mixed zone picks the point with the fewest on the wrong side",
       {{-4, L}, {0, L}, {1, L}, {2, H}, {3, L}, {4, H}, {8, H}}, 1.5},
      {"ties between best points take the middle one",
       {{0, L}, {1, H}, {2, L}, {3, H}, {4, L}, {5, H}}, 2.5},
      {"equal offsets with both winners", {{1, L}, {1, H}, {1, L}, {6, H}}, 3.5},
      {"every outcome at one offset", {{2, L}, {2, H}}, std::nullopt},
      // Each path won once, the hook-check at the lowest offset: any point
      // puts one or two outcomes on the wrong side, and the one point
      // between them is still the estimate.
      {"the hook-check wins at the lowest offset", {{0, H}, {1, L}}, 0.5},
      {"the hook-check wins at the lowest offsets too", {{-2, H}, {0, L}, {1, L}, {3, H}, {4, H}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_flip(c.outcomes), c.flip);
  }
}

TEST(FlipEstimate, OnlyTheLatestOutcomesCount) {
  // Early outcomes put the flip at 10; the latest ones, at -10.
  std::vector<ForcedOutcome> outcomes;
  for (int i = 0; i < 500; ++i) outcomes.push_back({i % 2 == 0 ? 5.0 : 15.0, i % 2 == 0 ? L : H});
  for (std::size_t i = 0; i < shr::tools::kOutcomesConsidered; ++i) {
    outcomes.push_back({i % 2 == 0 ? -15.0 : -5.0, i % 2 == 0 ? L : H});
  }
  EXPECT_EQ(estimate_flip(outcomes), -10);
}

std::vector<double> choices(const std::vector<ForcedOutcome>& outcomes, std::uint64_t seed, int count) {
  SeededRandom random(seed);
  std::vector<double> offsets;
  for (int i = 0; i < count; ++i) offsets.push_back(choose_offset(outcomes, random));
  return offsets;
}

double share(const std::vector<double>& offsets, auto predicate) {
  return static_cast<double>(std::count_if(offsets.begin(), offsets.end(), predicate)) / offsets.size();
}

TEST(OffsetChoice, SameSeedAndOutcomesGiveTheSameOffsets) {
  const std::vector<ForcedOutcome> outcomes = {{-2, L}, {4, H}};
  EXPECT_EQ(choices(outcomes, 42, 50), choices(outcomes, 42, 50));
  EXPECT_NE(choices(outcomes, 42, 50), choices(outcomes, 43, 50));
  EXPECT_NE(choices(outcomes, 42, 50), choices({}, 42, 50)) << "what was learned must count";
}

TEST(OffsetChoice, InRangeAndInTenthsOfAMillisecond) {
  const struct {
    std::vector<ForcedOutcome> outcomes;
    double highest_aimed;
  } cases[] = {
      {{}, kHighestOffsetMs},
      {{{19.9, L}, {20, H}}, 19.95 + kAimMs},
      {{{-20, L}, {-19.9, H}}, kHighestOffsetMs},
  };
  for (const auto& c : cases) {
    for (const double offset : choices(c.outcomes, 7, 2000)) {
      if (offset == kUntilHookCheckExitsMs) continue;
      ASSERT_GE(offset, kLowestOffsetMs);
      ASSERT_LE(offset, c.highest_aimed);
      ASSERT_NEAR(offset * 10, std::round(offset * 10), 1e-9) << offset;
    }
  }
}

TEST(OffsetChoice, SpreadOverTheRangeUntilAFlipIsLearned) {
  const std::vector<ForcedOutcome> listener_only = {{-3, L}, {0, L}, {2, L}};
  const auto offsets = choices(listener_only, 11, 4000);
  const double width = kHighestOffsetMs - kLowestOffsetMs;
  // One run in five waits for the hook-check's exit; the others fall in
  // each quarter of the range alike.
  EXPECT_NEAR(share(offsets, [](double o) { return o == kUntilHookCheckExitsMs; }), 0.2, 0.03);
  for (int quarter = 0; quarter < 4; ++quarter) {
    const double low = kLowestOffsetMs + quarter * width / 4;
    SCOPED_TRACE(low);
    EXPECT_NEAR(share(offsets, [&](double o) { return o >= low && o < low + width / 4; }), 0.2, 0.03);
  }
}

TEST(OffsetChoice, MostNearTheFlipSomeSpreadOut) {
  const std::vector<ForcedOutcome> outcomes = {{-8, L}, {-1, L}, {1, L}, {2, H}, {5, H}, {12, H}};
  ASSERT_EQ(estimate_flip(outcomes), 1.5);
  const auto offsets = choices(outcomes, 3, 4000);
  const auto near = [](double o) { return std::fabs(o - 1.5) <= kAimMs; };
  const double width = kHighestOffsetMs - kLowestOffsetMs;
  // Three runs in four aimed; of the spread ones, four in five uniform over
  // the range (some land near by chance), one in five at the hook-check's exit.
  const double spread_uniform = 0.25 * 0.8;
  EXPECT_NEAR(share(offsets, near), 0.75 + spread_uniform * (2 * kAimMs) / width, 0.03);
  EXPECT_NEAR(share(offsets, [](double o) { return o < 1.5 - 10; }), spread_uniform * (1.5 - 10 - kLowestOffsetMs) / width,
              0.02);
  EXPECT_NEAR(share(offsets, [](double o) { return o > 1.5 + 10 && o <= kHighestOffsetMs; }),
              spread_uniform * (kHighestOffsetMs - 11.5) / width, 0.02);
  EXPECT_NEAR(share(offsets, [](double o) { return o == kUntilHookCheckExitsMs; }), 0.25 * 0.2, 0.015);
  // Aimed runs fall on both sides of the flip alike.
  EXPECT_NEAR(share(offsets, [](double o) { return o >= -1.5 && o < 1.5; }),
              share(offsets, [](double o) { return o > 1.5 && o <= 4.5; }), 0.04);
}

TEST(OffsetChoice, AimsAboveTheSpreadRangeWhenTheFlipLiesThere) {
  // A slow hook-check: the listener wins every offset of the range, the
  // hook-check only the runs that waited for its exit, 40 ms after its start.
  const std::vector<ForcedOutcome> outcomes = {{-5, L}, {12, L}, {19, L}, {40, H}, {41, H}};
  ASSERT_EQ(estimate_flip(outcomes), 29.5);
  const auto offsets = choices(outcomes, 9, 2000);
  EXPECT_GT(share(offsets, [](double o) { return o >= 26.5 && o <= 32.5; }), 0.7);
}

TEST(OffsetChoice, AimsInsideTheRangeWhenTheFlipIsAtItsLowerEdge) {
  const auto offsets = choices({{-20, L}, {-19, H}}, 5, 2000);
  EXPECT_GT(share(offsets, [](double o) { return o >= kLowestOffsetMs && o <= -19.5 + kAimMs; }), 0.7);
  EXPECT_EQ(share(offsets, [](double o) { return o < kLowestOffsetMs; }), 0);
}

TEST(SeededRandom, RepeatsFromItsSeedAndStaysBelowOne) {
  SeededRandom a(1), b(1), c(2);
  for (int i = 0; i < 1000; ++i) {
    const double x = a.uniform();
    ASSERT_EQ(x, b.uniform());
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
  EXPECT_NE(SeededRandom(1).next(), c.next());
  // SplitMix64's published first output for seed 0.
  EXPECT_EQ(SeededRandom(0).next(), 0xe220a8397b1dcdafULL);
}

}  // namespace
