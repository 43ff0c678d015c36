/*
 * Adds up run records into the counts, samples and groups that the summary is made from. Each
 * record passes once through add, which counts it overall and then sorts it with group_of as
 * plain, forced or not stopped. The known verdicts and failure kinds start at 0, so readers can
 * look them up even when no run had them.
 */
#include "soak_tally.hpp"

#include "failure_kind.hpp"

namespace shr::tools {

std::map<std::string, int> SoakTally::initial_verdicts() {
  std::map<std::string, int> verdicts{{std::string(kNoVerdict), 0}};
  for (const std::string_view verdict : kVerdicts) verdicts.emplace(verdict, 0);
  return verdicts;
}

std::map<std::string, int> SoakTally::initial_failure_kinds() {
  std::map<std::string, int> kinds;
  for (const FailureKind kind : kFailureKinds) kinds.emplace(failure_kind_key(kind), 0);
  return kinds;
}

void SoakTally::add(const RunRecord& record) {
  ++runs_;
  if (record.failed) ++failed_;
  ++verdicts_[record.verdict.value_or(std::string(kNoVerdict))];
  if (!record.verdict) {
    FailureGroup& group = no_verdict_[failure_head(record.failure)];
    // Keeps the run with the lowest index as the example, whatever order records arrive in: run 7
    // and then run 3 leave run 3.
    if (group.runs == 0 || record.index < group.example_index) {
      group.example_index = record.index;
      group.example = record.failure;
    }
    ++group.runs;
  }
  for (const auto& [name, ms] : record.ms) ms_samples_[name].push_back(ms);
  if (const auto kind = failure_kind(record)) ++failure_kinds_[std::string(failure_kind_key(*kind))];
  switch (group_of(record)) {
    case RunGroup::plain: break;
    case RunGroup::not_stopped: ++not_stopped_[record.forced->not_stopped_because]; break;
    case RunGroup::forced: {
      ++forced_;
      const auto offset = record.forced->offset_ms();
      // An offset without a verdict cannot show which path won, so it is left out.
      if (offset && record.verdict) resumed_.push_back({*offset, *record.verdict});
      if (record.failed && record.forced->listener_exited_at_ms) ++failed_after_listener_left_;
      break;
    }
  }
}

// A record whose forced part exists but did not take effect is not_stopped, not plain.
RunGroup group_of(const RunRecord& record) {
  if (!record.forced) return RunGroup::plain;
  return record.forced->forced() ? RunGroup::forced : RunGroup::not_stopped;
}

// "timeout: no token" gives "timeout"; without ": " find returns npos and the whole line is the
// head.
std::string failure_head(std::string_view line) {
  return std::string(line.substr(0, line.find(": ")));
}

}  // namespace shr::tools
