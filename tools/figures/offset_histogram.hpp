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
#pragma once

#include <string>
#include <vector>

#include "soak_tally.hpp"

namespace shr::tools {

// "" for no runs; otherwise the heading line and one line a bucket, each
// ending in a line feed.
std::string offset_histogram(const std::vector<ResumedRun>& runs);

}  // namespace shr::tools
