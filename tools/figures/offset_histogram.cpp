#include "offset_histogram.hpp"

#include <array>
#include <cstdio>
#include <iterator>

namespace shr::tools {
namespace {

constexpr std::array<double, 9> kEdges = {-10, -5, -2, -1, 0, 1, 2, 5, 10};
constexpr std::size_t kBuckets = kEdges.size() + 1;
constexpr std::array<const char*, 4> kColumns = {"stream", "hook-check", "both", "other"};

std::size_t offset_bucket(double offset) {
  std::size_t bucket = 0;
  while (bucket < kEdges.size() && offset >= kEdges[bucket]) ++bucket;
  return bucket;
}

std::string offset_label(std::size_t bucket) {
  char text[32];
  if (bucket == 0) {
    std::snprintf(text, sizeof text, "below %.0f", kEdges.front());
  } else if (bucket == kEdges.size()) {
    std::snprintf(text, sizeof text, "%.0f and above", kEdges.back());
  } else {
    std::snprintf(text, sizeof text, "[%3.0f, %3.0f)", kEdges[bucket - 1], kEdges[bucket]);
  }
  return text;
}

std::size_t column_of(const std::string& verdict) {
  for (std::size_t column = 0; column + 1 < kColumns.size(); ++column) {
    if (verdict == kColumns[column]) return column;
  }
  return kColumns.size() - 1;
}

}  // namespace

std::string offset_histogram(const std::vector<ResumedRun>& runs) {
  if (runs.empty()) return {};
  std::array<std::array<int, kColumns.size()>, kBuckets> counts{};
  std::size_t first = kBuckets;
  std::size_t last = 0;
  for (const ResumedRun& run : runs) {
    const std::size_t bucket = offset_bucket(run.offset_ms);
    ++counts[bucket][column_of(run.verdict)];
    first = std::min(first, bucket);
    last = std::max(last, bucket);
  }
  char line[128];
  std::snprintf(line, sizeof line, "  %-14s %8s %11s %6s %6s\n", "offset (ms)", kColumns[0], kColumns[1],
                kColumns[2], kColumns[3]);
  std::string text = line;
  for (std::size_t bucket = first; bucket <= last; ++bucket) {
    const auto& row = counts[bucket];
    std::snprintf(line, sizeof line, "  %-14s %8d %11d %6d %6d\n", offset_label(bucket).c_str(), row[0], row[1], row[2],
                  row[3]);
    text += line;
  }
  return text;
}

}  // namespace shr::tools
