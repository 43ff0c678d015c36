/*
 * Turns latency samples in milliseconds into a text bar chart whose buckets double in width. The
 * samples are first counted per bucket, which also finds the fullest one. One line is then printed
 * per bucket from the first non-empty one to the last, with bars scaled to the fullest.
 */
#include "latency_histogram.hpp"

#include <algorithm>
#include <cstdio>

namespace shr::tools {
namespace {

// 2^47 ms is past four thousand years: an infinite sample stops here.
constexpr std::size_t kLastBucket = 48;

// Bucket 0 is [0, 1); bucket k > 0 is [2^(k-1), 2^k).
std::size_t bucket_of(double ms) {
  std::size_t bucket = 0;
  // 5 ms passes the bounds 1, 2 and 4 and stops at 8, so it lands in bucket 3, [4, 8). A negative
  // sample or a NaN fails the first comparison and stays in bucket 0.
  for (double upper = 1; ms >= upper && bucket < kLastBucket; upper *= 2) ++bucket;
  return bucket;
}

double lower_bound_of(std::size_t bucket) { return bucket == 0 ? 0 : static_cast<double>(1ULL << (bucket - 1)); }
double upper_bound_of(std::size_t bucket) { return static_cast<double>(1ULL << bucket); }

std::string label(std::size_t bucket, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "[%*.0f, %*.0f) ms", digits, lower_bound_of(bucket), digits,
                upper_bound_of(bucket));
  return text;
}

std::string bar_line(const std::string& bucket_label, std::size_t count, std::size_t fullest,
                     std::size_t width) {
  // Rounds to the nearest whole mark: with width 40 and fullest 200, a count of 3 gives (120 +
  // 100) / 200 = 1. A count of 1 gives 0, which the next line raises so that a rare sample still
  // shows.
  std::size_t bar = (count * width + fullest / 2) / fullest;
  if (count > 0) bar = std::max<std::size_t>(bar, 1);
  return "  " + bucket_label + "  " + std::string(bar, '#') + std::string(width - bar, ' ') + "  " +
         std::to_string(count) + "\n";
}

}  // namespace

std::string latency_histogram(const std::vector<double>& ms, std::size_t width) {
  if (ms.empty()) return {};
  std::vector<std::size_t> counts;
  for (const double sample : ms) {
    const std::size_t bucket = bucket_of(sample);
    // Grows only as far as the sample needs, so the last bucket is never empty and the chart needs
    // no trimming at its end.
    if (counts.size() <= bucket) counts.resize(bucket + 1, 0);
    ++counts[bucket];
  }
  const auto first = static_cast<std::size_t>(
      std::find_if(counts.begin(), counts.end(), [](std::size_t n) { return n > 0; }) -
      counts.begin());
  const std::size_t fullest = *std::max_element(counts.begin(), counts.end());
  // The top bucket's upper bound is the widest number printed; its length pads every label, which
  // keeps the bars aligned.
  const int digits = std::snprintf(nullptr, 0, "%.0f", upper_bound_of(counts.size() - 1));

  std::string text;
  for (std::size_t bucket = first; bucket < counts.size(); ++bucket) {
    text += bar_line(label(bucket, digits), counts[bucket], fullest, width);
  }
  return text;
}

}  // namespace shr::tools
