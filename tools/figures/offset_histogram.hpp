// A small table of forced runs by the offset their listener was resumed at,
// measured from the hook-check's start, and the path that delivered: where
// the listener still won, where the hook-check took over, and where both
// delivered (the contention a faulty target fails on).
//
//   offset (ms)   stream  hook-check  both  other
//   [ -5, -2)         12           0     0      0
//   [ -2, -1)          4           1     0      0
//   ...
// Rows run from the lowest to the highest filled bucket, empty ones between
// included; the buckets are fixed: below -10, [-10, -5), [-5, -2), [-2, -1),
// [-1, 0), [0, 1), [1, 2), [2, 5), [5, 10), 10 and above. "other" counts
// "neither" and any verdict the soak does not know.
//
// The text and the soak's HTML report (html_report.hpp) draw the same rows
// (offset_buckets).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "soak_tally.hpp"

namespace shr::tools {

// The table's columns, in its order.
inline constexpr std::array<const char*, 4> kOffsetPaths = {"stream", "hook-check", "both", "other"};

// One row: offsets from `low` (inclusive; nullopt: no lower edge) to `high`
// (exclusive; nullopt: no upper edge), and the forced runs resumed there by
// the column of kOffsetPaths that delivered.
struct OffsetBucket {
  std::optional<double> low;
  std::optional<double> high;
  std::array<int, kOffsetPaths.size()> runs{};
};

// The rows of the table, from the lowest to the highest filled bucket; none
// for no runs.
std::vector<OffsetBucket> offset_buckets(const std::vector<ResumedRun>& runs);

// "below -10", "[-5, -2)", "10 and above".
std::string offset_bucket_label(const OffsetBucket& bucket);

// "" for no runs; otherwise the heading line and one line a bucket, each
// ending in a line feed.
std::string offset_histogram(const std::vector<ResumedRun>& runs);

}  // namespace shr::tools
