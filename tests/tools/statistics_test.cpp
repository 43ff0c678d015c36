// Percentiles and the latency histogram, on samples whose answer is known.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "statistics/failure_rate.hpp"
#include "figures/latency_histogram.hpp"
#include "statistics/percentiles.hpp"

namespace {

using shr::tools::latency_histogram;
using shr::tools::percentiles;

// Checks the tools' statistics against known answers: nearest-rank percentiles, text histograms of
// latencies and offsets, and 95 % failure-rate bounds with their wording. The tests share no
// state, and one_to only builds samples for the percentile table. Where a whole histogram is
// expected it is compared to the character, so padding, bar lengths and the choice of rows are all
// pinned. The table-driven tests loop over their cases and trace each one, so that a failure names
// its row.
std::vector<double> one_to(int n) {
  std::vector<double> values(static_cast<std::size_t>(n));
  // Ascending from 1, so the value at rank k is k itself: an expected percentile of these samples
  // reads as the rank chosen.
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

TEST(Percentiles, NearestRankOfKnownSamples) {
  const struct {
    const char* name;
    std::vector<double> samples;
    // For 1..10 the ranks are 5, 9 and 9.9, the last going up to 10. The unsorted row sorts to 1,
    // 2, 2, 3, 900: rank 2.5 goes up to 3, which holds 2, while 4.5 and 4.95 go up to 5, which
    // holds 900.
    double p50, p90, p99, max;
  } cases[] = {
      {"one sample", {42}, 42, 42, 42, 42},
      {"1..10", one_to(10), 5, 9, 10, 10},
      {"1..100", one_to(100), 50, 90, 99, 100},
      {"1..200", one_to(200), 100, 180, 198, 200},
      // Ranks 3.5, 6.3 and 6.93: the ceiling, never the nearest whole rank.
      {"1..7", one_to(7), 4, 7, 7, 7},
      {"unsorted, one slow run", {3, 1, 900, 2, 2}, 2, 900, 900, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = percentiles(c.samples);
    // ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(p.has_value());
    // Exact equality works because a nearest-rank percentile is one of the samples, never a value
    // interpolated between two.
    EXPECT_EQ(p->p50, c.p50);
    EXPECT_EQ(p->p90, c.p90);
    EXPECT_EQ(p->p99, c.p99);
    EXPECT_EQ(p->max, c.max);
    EXPECT_EQ(p->samples, c.samples.size());
  }
}

TEST(Percentiles, NoneOfNoSamples) { EXPECT_FALSE(percentiles({}).has_value()); }

TEST(LatencyHistogram, DoublingBucketsFromLowestToHighestFilled) {
  // 1 at 1 ms, 4 in [2, 4), none in [4, 8), 2 in [8, 16); nothing below 1 ms.
  const std::string expected =
      "  [ 1,  2) ms  ##        1\n"
      "  [ 2,  4) ms  ########  4\n"
      "  [ 4,  8) ms            0\n"
      "  [ 8, 16) ms  ####      2\n";
  // The fullest bucket gets the whole width of 8, so each of its 4 samples is worth 2 characters.
  // Lower edges are inclusive: 2 counts in [2, 4) and 8 in [8, 16). The empty [4, 8) keeps its row
  // because filled ones lie on both sides.
  EXPECT_EQ(latency_histogram({3, 1, 2, 2.5, 3.9, 8, 15.9}, 8), expected);
}

TEST(LatencyHistogram, BarsAreRoundedToTheNearestCharacter) {
  // 3, 1 and 2 samples at width 10: bars of 10, 3.33 and 6.67 characters.
  const std::string expected =
      "  [1, 2) ms  ##########  3\n"
      "  [2, 4) ms  ###         1\n"
      "  [4, 8) ms  #######     2\n";
  // Rounding down would draw 6 characters for the last bar and rounding up 4 for the middle one,
  // so these samples tell both from rounding to nearest.
  EXPECT_EQ(latency_histogram({1, 1.5, 1.9, 2.5, 5, 7}, 10), expected);
}

TEST(LatencyHistogram, SubMillisecondAndRareSamplesShow) {
  std::vector<double> samples(1000, 0.4);
  // Its bar would be 10 * 1 / 1000 = 0.01 characters and round to none; a filled bucket gets at
  // least one, so that a rare slow run stays visible.
  samples.push_back(1);
  const std::string expected =
      "  [0, 1) ms  ##########  1000\n"
      "  [1, 2) ms  #           1\n";
  EXPECT_EQ(latency_histogram(samples, 10), expected);
}

TEST(LatencyHistogram, ATokenBeforeTheSendsExitShowsAsSuch) {
  const std::string expected =
      "  below 0 ms  ##########  2\n"
      "  [0, 1) ms   #####       1\n"
      "  [1, 2) ms   #####       1\n";
  // -0.5 and -3 share the one row below 0, which has no lower edge.
  EXPECT_EQ(latency_histogram({-0.5, 0.5, -3, 1}, 10), expected);
  EXPECT_EQ(latency_histogram({-1}, 4), "  below 0 ms  ####  1\n");
}

TEST(LatencyHistogram, EmptyForNoSamplesAndBoundedForInfinity) {
  EXPECT_EQ(latency_histogram({}), "");
  // Doubling never reaches infinity, so the buckets must stop at some bound. Only the full bar and
  // the count are checked, which leaves the row's label free.
  const std::string text = latency_histogram({std::numeric_limits<double>::infinity()}, 4);
  EXPECT_NE(text.find("####  1\n"), std::string::npos) << text;
}

// Without failures the low end is 0 and the formula for the high end changes at 30 runs: 29 runs
// give 1 - 0.05^(1/29) = 0.0981, 30 give 3/30 = 0.1. With failures the interval is not centred on
// the observed rate: 1 in 10 gives 0.018 to 0.404.
TEST(FailureRate, RuleOfThreeWithoutFailuresWilsonWithThem) {
  const struct {
    int failures, runs;
    double low, high;
  } cases[] = {
      {0, 200, 0, 0.015},
      // Below 30 runs the exact bound, 1 - 0.05^(1/N): 3/N is too loose,
      // and no rate at all below 3 runs.
      {0, 1, 0, 0.95},
      {0, 2, 0, 0.7763932},
      {0, 3, 0, 0.6315968},
      {0, 29, 0, 0.0981446},
      {0, 30, 0, 0.1},
      {1, 10, 0.0178762, 0.4041500},
      {5, 100, 0.0215437, 0.1117505},
      {3, 2000, 0.0005103, 0.0044010},
      {10, 10, 0.7224672, 1},
      {1, 1, 0.2065493, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " in " + std::to_string(c.runs));
    const auto interval = shr::tools::failure_rate_95(c.failures, c.runs);
    ASSERT_TRUE(interval.has_value());
    // The table carries seven decimals, so its own rounding is off by at most 5e-8, within this
    // tolerance.
    EXPECT_NEAR(interval->low, c.low, 1e-7);
    EXPECT_NEAR(interval->high, c.high, 1e-7);
  }
  EXPECT_FALSE(shr::tools::failure_rate_95(0, 0).has_value());
}

// The formula named in the text changes at 30 runs along with the bound. Rates under 1 % show two
// significant digits, as in 0.15 and 0.051, and a count of 1 takes the singular.
TEST(FailureRate, TextSaysHowSure) {
  const struct {
    int failures, runs;
    const char* text;
  } cases[] = {
      {0, 0, "no runs"},
      {0, 200, "0 failures in 200 runs: failure rate below 3/200 = 1.5 % per run (95 % confidence)"},
      {0, 2000, "0 failures in 2000 runs: failure rate below 3/2000 = 0.15 % per run (95 % confidence)"},
      {0, 1, "0 failures in 1 run: failure rate below 1-0.05^(1/1) = 95.0 % per run (95 % confidence)"},
      {0, 2, "0 failures in 2 runs: failure rate below 1-0.05^(1/2) = 77.6 % per run (95 % confidence)"},
      {0, 30, "0 failures in 30 runs: failure rate below 3/30 = 10.0 % per run (95 % confidence)"},
      // Exactly 1 %: one decimal, as every rate from 1 % up.
      {0, 300, "0 failures in 300 runs: failure rate below 3/300 = 1.0 % per run (95 % confidence)"},
      {1, 10, "1 failure in 10 runs: failure rate 1.8 % to 40.4 % per run (95 % confidence)"},
      {3, 2000, "3 failures in 2000 runs: failure rate 0.051 % to 0.44 % per run (95 % confidence)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shr::tools::failure_rate_text(c.failures, c.runs), c.text);
  }
}

}  // namespace
