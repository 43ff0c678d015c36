// A text histogram of latencies in milliseconds. Buckets double in width,
// [0, 1), [1, 2), [2, 4), [4, 8), ..., so that a slow tail a hundred times
// the median still fits in a dozen lines. One line a bucket, from the lowest
// to the highest one that holds a sample (empty ones between them included,
// so the shape is true): the bucket, a bar of '#' scaled so that the fullest
// bucket spans `width` characters (a bucket that holds any sample gets at
// least one), and the count. A negative sample (the token arrived before the
// send's exit) is counted on a line of its own, "below 0 ms", first.
//
// The text draws latency_buckets; the soak's HTML report (html_report.hpp)
// draws the same buckets from [0, 1) on, for several groups of runs side by
// side (shared_latency_buckets).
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

// The buckets of several groups of samples over one range, for a chart that
// draws the groups side by side: every bucket from [0, 1) (so that the
// axis begins at 0, however late the first sample) up to the highest any
// group reaches, and "below 0 ms" first when any group holds a negative
// sample. One list for each group, all of one length; all empty when no
// group holds a sample.
std::vector<std::vector<LatencyBucket>> shared_latency_buckets(const std::vector<std::vector<double>>& groups);

// "below 0 ms", "[0, 1) ms", "[64, 128) ms".
std::string latency_bucket_label(const LatencyBucket& bucket);

// "" for no samples; otherwise lines that each end in a line feed.
std::string latency_histogram(const std::vector<double>& ms, std::size_t width = 40);

}  // namespace shr::tools
