#include "figures/latency_histogram.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace shr::tools {
namespace {

// 2^47 ms is past four thousand years: an infinite sample stops here.
constexpr std::size_t kLastBucket = 48;

// Bucket 0 is [0, 1); bucket k > 0 is [2^(k-1), 2^k).
std::size_t latency_bucket(double ms) {
  // Counts how many upper bounds the sample has reached: 5 ms passes 1, 2 and 4 and so lands in
  // bucket 3, [4, 8).
  std::size_t bucket = 0;
  for (double upper = 1; ms >= upper && bucket < kLastBucket; upper *= 2) ++bucket;
  return bucket;
}

// Bucket 0 needs its own case, as bucket - 1 would wrap around and make the shift invalid.
double lower_bound_of(std::size_t bucket) { return bucket == 0 ? 0 : static_cast<double>(1ULL << (bucket - 1)); }
double upper_bound_of(std::size_t bucket) { return static_cast<double>(1ULL << bucket); }

// The label with its bounds padded to `digits`, so that the bars line up.
std::string padded_label(const LatencyBucket& bucket, int digits) {
  if (!bucket.low) return latency_bucket_label(bucket);
  char text[64];
  std::snprintf(text, sizeof text, "[%*.0f, %*.0f) ms", digits, *bucket.low, digits, bucket.high);
  return text;
}

std::string bar_line(const std::string& bucket_label, std::size_t count, std::size_t fullest,
                     std::size_t width) {
  // Adding half of `fullest` rounds to the nearest whole character: 3 of 7 at width 40 is (120 +
  // 3) / 7 = 17. `fullest` must not be 0, which holds because a bucket list that is not empty has
  // a sample in it.
  std::size_t bar = (count * width + fullest / 2) / fullest;
  if (count > 0) bar = std::max<std::size_t>(bar, 1);
  return "  " + bucket_label + "  " + std::string(bar, '#') + std::string(width - bar, ' ') + "  " +
         std::to_string(count) + "\n";
}

}  // namespace

std::vector<LatencyBucket> latency_buckets(const std::vector<double>& ms) {
  // A token that arrived before the send's exit: no bucket of [0, 1) holds it.
  std::size_t negative = 0;
  std::vector<std::size_t> counts;
  for (const double sample : ms) {
    if (sample < 0) {
      ++negative;
      continue;
    }
    const std::size_t bucket = latency_bucket(sample);
    // Grows only as far as a sample reaches, so the last count is above 0 and the end needs no
    // trimming.
    if (counts.size() <= bucket) counts.resize(bucket + 1, 0);
    ++counts[bucket];
  }
  std::vector<LatencyBucket> buckets;
  if (negative > 0) buckets.push_back({.low = std::nullopt, .high = 0, .samples = negative});
  const auto first = static_cast<std::size_t>(
      std::find_if(counts.begin(), counts.end(), [](std::size_t n) { return n > 0; }) - counts.begin());
  for (std::size_t bucket = first; bucket < counts.size(); ++bucket) {
    buckets.push_back({.low = lower_bound_of(bucket), .high = upper_bound_of(bucket), .samples = counts[bucket]});
  }
  return buckets;
}

std::vector<std::vector<LatencyBucket>> shared_latency_buckets(const std::vector<std::vector<double>>& groups) {
  bool negative = false;
  std::size_t highest = 0;
  bool any = false;
  for (const std::vector<double>& group : groups) {
    for (const double sample : group) {
      any = true;
      if (sample < 0) negative = true;
      else highest = std::max(highest, latency_bucket(sample));
    }
  }
  std::vector<std::vector<LatencyBucket>> shared(groups.size());
  if (!any) return shared;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (negative) shared[g].push_back({.low = std::nullopt, .high = 0, .samples = 0});
    for (std::size_t bucket = 0; bucket <= highest; ++bucket) {
      shared[g].push_back({.low = lower_bound_of(bucket), .high = upper_bound_of(bucket), .samples = 0});
    }
    for (const double sample : groups[g]) {
      const std::size_t at = sample < 0 ? 0 : latency_bucket(sample) + (negative ? 1 : 0);
      ++shared[g][at].samples;
    }
  }
  return shared;
}

std::string latency_bucket_label(const LatencyBucket& bucket) {
  if (!bucket.low) return "below 0 ms";
  char text[64];
  std::snprintf(text, sizeof text, "[%.0f, %.0f) ms", *bucket.low, bucket.high);
  return text;
}

std::string latency_histogram(const std::vector<double>& ms, std::size_t width) {
  const std::vector<LatencyBucket> buckets = latency_buckets(ms);
  if (buckets.empty()) return {};
  std::size_t fullest = 0;
  for (const LatencyBucket& bucket : buckets) fullest = std::max(fullest, bucket.samples);
  // With no buffer, snprintf just returns the length. The last bucket has the highest bound, so
  // its digits are enough for every row.
  const int digits = std::snprintf(nullptr, 0, "%.0f", buckets.back().high);
  std::vector<std::pair<std::string, std::size_t>> lines;
  for (const LatencyBucket& bucket : buckets) lines.emplace_back(padded_label(bucket, digits), bucket.samples);
  std::size_t label_width = 0;
  for (const auto& [text, count] : lines) label_width = std::max(label_width, text.size());
  std::string text;
  for (auto& [bucket_label, count] : lines) {
    // Pads labels such as "below 0 ms" to the common width; none is cut, as label_width is the
    // longest.
    bucket_label.resize(label_width, ' ');
    text += bar_line(bucket_label, count, fullest, width);
  }
  return text;
}

}  // namespace shr::tools
