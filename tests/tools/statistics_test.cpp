// Percentiles and the latency histogram, on samples whose answer is known.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "latency_histogram.hpp"
#include "percentiles.hpp"

namespace {

using shr::tools::latency_histogram;
using shr::tools::percentiles;

std::vector<double> one_to(int n) {
  std::vector<double> values(static_cast<std::size_t>(n));
  std::iota(values.begin(), values.end(), 1.0);
  return values;
}

TEST(Percentiles, NearestRankOfKnownSamples) {
  const struct {
    const char* name;
    std::vector<double> samples;
    double p50, p90, p99, max;
  } cases[] = {
      {"one sample", {42}, 42, 42, 42, 42},
      {"1..10", one_to(10), 5, 9, 10, 10},
      {"1..100", one_to(100), 50, 90, 99, 100},
      {"1..200", one_to(200), 100, 180, 198, 200},
      {"unsorted, one slow run", {3, 1, 900, 2, 2}, 2, 900, 900, 900},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = percentiles(c.samples);
    ASSERT_TRUE(p.has_value());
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
  EXPECT_EQ(latency_histogram({3, 1, 2, 2.5, 3.9, 8, 15.9}, 8), expected);
}

TEST(LatencyHistogram, SubMillisecondAndRareSamplesShow) {
  std::vector<double> samples(1000, 0.4);
  samples.push_back(1);
  const std::string expected =
      "  [0, 1) ms  ##########  1000\n"
      "  [1, 2) ms  #           1\n";
  EXPECT_EQ(latency_histogram(samples, 10), expected);
}

TEST(LatencyHistogram, EmptyForNoSamplesAndBoundedForInfinity) {
  EXPECT_EQ(latency_histogram({}), "");
  const std::string text = latency_histogram({std::numeric_limits<double>::infinity()}, 4);
  EXPECT_NE(text.find("####  1\n"), std::string::npos) << text;
}

}  // namespace
