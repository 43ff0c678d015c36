#include "soak_tally.hpp"

namespace shr::tools {

std::map<std::string, int> SoakTally::initial_verdicts() {
  std::map<std::string, int> verdicts{{std::string(kNoVerdict), 0}};
  for (const std::string_view verdict : kVerdicts) verdicts.emplace(verdict, 0);
  return verdicts;
}

void SoakTally::add(const RunRecord& record) {
  ++runs_;
  if (record.failed) ++failed_;
  ++verdicts_[record.verdict.value_or(std::string(kNoVerdict))];
  if (!record.verdict) {
    FailureGroup& group = no_verdict_[failure_head(record.failure)];
    if (group.runs == 0 || record.index < group.example_index) {
      group.example_index = record.index;
      group.example = record.failure;
    }
    ++group.runs;
  }
  for (const auto& [name, ms] : record.ms) ms_samples_[name].push_back(ms);
}

std::string failure_head(std::string_view line) {
  return std::string(line.substr(0, line.find(": ")));
}

}  // namespace shr::tools
