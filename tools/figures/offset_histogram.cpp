/*
 * Tallies forced runs in a grid of offset bucket by delivering path and prints it as a table.
 * offset_buckets fills a fixed array covering every possible row, remembers the lowest and highest
 * bucket hit and returns the slice between them. offset_histogram only formats those rows, in the
 * column order of kOffsetPaths.
 */
#include "offset_histogram.hpp"

#include <algorithm>
#include <cstdio>

namespace shr::tools {
namespace {

constexpr std::array<double, 9> kEdges = {-10, -5, -2, -1, 0, 1, 2, 5, 10};
// Nine edges cut the axis into ten buckets, the outer two open on one side.
constexpr std::size_t kBuckets = kEdges.size() + 1;

std::size_t offset_bucket(double offset) {
  // The bucket is the number of edges at or below the offset: -3 passes -10 and -5, which gives
  // bucket 2, [-5, -2).
  std::size_t bucket = 0;
  while (bucket < kEdges.size() && offset >= kEdges[bucket]) ++bucket;
  return bucket;
}

std::size_t column_of(const std::string& verdict) {
  // The last column is left out of the search because it takes whatever matches no other.
  for (std::size_t column = 0; column + 1 < kOffsetPaths.size(); ++column) {
    if (verdict == kOffsetPaths[column]) return column;
  }
  return kOffsetPaths.size() - 1;
}

// The table's label, its numbers padded so that the columns line up.
std::string padded_label(const OffsetBucket& bucket) {
  if (!bucket.low || !bucket.high) return offset_bucket_label(bucket);
  char text[32];
  std::snprintf(text, sizeof text, "[%3.0f, %3.0f)", *bucket.low, *bucket.high);
  return text;
}

}  // namespace

std::vector<OffsetBucket> offset_buckets(const std::vector<ResumedRun>& runs) {
  if (runs.empty()) return {};
  std::array<OffsetBucket, kBuckets> all{};
  for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
    if (bucket > 0) all[bucket].low = kEdges[bucket - 1];
    if (bucket < kEdges.size()) all[bucket].high = kEdges[bucket];
  }
  // Starts past the last bucket, so that the first run lowers it; as `runs` is not empty here,
  // first ends up no greater than last.
  std::size_t first = kBuckets;
  std::size_t last = 0;
  for (const ResumedRun& run : runs) {
    const std::size_t bucket = offset_bucket(run.offset_ms);
    ++all[bucket].runs[column_of(run.verdict)];
    first = std::min(first, bucket);
    last = std::max(last, bucket);
  }
  // The + 1 makes the range include the last filled bucket.
  return {all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

std::string offset_bucket_label(const OffsetBucket& bucket) {
  char text[48];
  if (!bucket.low) {
    std::snprintf(text, sizeof text, "below %.0f", bucket.high.value_or(0));
  } else if (!bucket.high) {
    std::snprintf(text, sizeof text, "%.0f and above", *bucket.low);
  } else {
    std::snprintf(text, sizeof text, "[%.0f, %.0f)", *bucket.low, *bucket.high);
  }
  return text;
}

std::string offset_histogram(const std::vector<ResumedRun>& runs) {
  const std::vector<OffsetBucket> buckets = offset_buckets(runs);
  if (buckets.empty()) return {};
  char line[128];
  std::snprintf(line, sizeof line, "  %-14s %8s %11s %6s %6s\n", "offset (ms)", kOffsetPaths[0], kOffsetPaths[1],
                kOffsetPaths[2], kOffsetPaths[3]);
  std::string text = line;
  for (const OffsetBucket& bucket : buckets) {
    const auto& row = bucket.runs;
    // The field widths must match those of the heading above, or the columns drift apart.
    std::snprintf(line, sizeof line, "  %-14s %8d %11d %6d %6d\n", padded_label(bucket).c_str(), row[0], row[1],
                  row[2], row[3]);
    text += line;
  }
  return text;
}

}  // namespace shr::tools
