// A text histogram of latencies in milliseconds. Buckets double in width,
// [0, 1), [1, 2), [2, 4), [4, 8), ..., so that a slow tail a hundred times
// the median still fits in a dozen lines. One line a bucket, from the lowest
// to the highest one that holds a sample (empty ones between them included,
// so the shape is true): the bucket, a bar of '#' scaled so that the fullest
// bucket spans `width` characters (a bucket that holds any sample gets at
// least one), and the count. A negative sample (the token arrived before the
// send's exit) is counted on a line of its own, "below 0 ms", first.
//
// The text and the soak's HTML report (html_report.hpp) draw the same
// buckets (latency_buckets).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

// One bucket: latencies from `low` ms (inclusive) to `high` ms (exclusive),
// and how many samples lie there. The bucket of negative samples has no
// `low` and a `high` of 0.
struct LatencyBucket {
  std::optional<double> low;
  double high = 0;
  std::size_t samples = 0;
};

// The histogram's buckets in its order; none for no samples.
std::vector<LatencyBucket> latency_buckets(const std::vector<double>& ms);

// "below 0 ms", "[0, 1) ms", "[64, 128) ms".
std::string latency_bucket_label(const LatencyBucket& bucket);

// "" for no samples; otherwise lines that each end in a line feed.
std::string latency_histogram(const std::vector<double>& ms, std::size_t width = 40);

}  // namespace shr::tools
