#include "soak_tally.hpp"

#include <algorithm>
#include <stdexcept>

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
      if (offset && record.verdict) resumed_.push_back({*offset, *record.verdict});
      if (record.failed && record.forced->listener_exited_at_ms) ++failed_after_listener_left_;
      break;
    }
  }
}

std::vector<ForcedOutcome> flip_outcomes(const SoakTally& forced) {
  std::vector<ForcedOutcome> outcomes;
  const auto& resumed = forced.resumed();
  for (auto run = resumed.rbegin(); run != resumed.rend() && outcomes.size() < kOutcomesConsidered; ++run) {
    if (run->verdict == "stream") outcomes.push_back({run->offset_ms, Winner::listener});
    if (run->verdict == "hook-check") outcomes.push_back({run->offset_ms, Winner::hook_check});
  }
  std::reverse(outcomes.begin(), outcomes.end());
  return outcomes;
}

RunGroup group_of(const RunRecord& record) {
  if (!record.forced) return RunGroup::plain;
  return record.forced->forced() ? RunGroup::forced : RunGroup::not_stopped;
}

void SoakTally::merge(const SoakTally& other) {
  runs_ += other.runs_;
  failed_ += other.failed_;
  for (const auto& [verdict, runs] : other.verdicts_) verdicts_[verdict] += runs;
  for (const auto& [head, group] : other.no_verdict_) {
    FailureGroup& mine = no_verdict_[head];
    if (mine.runs == 0 || group.example_index < mine.example_index) {
      mine.example_index = group.example_index;
      mine.example = group.example;
    }
    mine.runs += group.runs;
  }
  for (const auto& [name, samples] : other.ms_samples_) {
    std::vector<double>& mine = ms_samples_[name];
    mine.insert(mine.end(), samples.begin(), samples.end());
  }
  for (const auto& [kind, runs] : other.failure_kinds_) failure_kinds_[kind] += runs;
  forced_ += other.forced_;
  resumed_.insert(resumed_.end(), other.resumed_.begin(), other.resumed_.end());
  for (const auto& [why, runs] : other.not_stopped_) not_stopped_[why] += runs;
  failed_after_listener_left_ += other.failed_after_listener_left_;
}

nlohmann::json SoakTally::to_json() const {
  nlohmann::json no_verdict = nlohmann::json::object();
  for (const auto& [head, group] : no_verdict_) {
    no_verdict[head] = {{"runs", group.runs}, {"example_run", group.example_index}, {"example", group.example}};
  }
  nlohmann::json resumed = nlohmann::json::array();
  for (const ResumedRun& run : resumed_) resumed.push_back({run.offset_ms, run.verdict});
  return {{"runs", runs_},
          {"failed", failed_},
          {"verdicts", verdicts_},
          {"no_verdict", no_verdict},
          {"ms_samples", ms_samples_},
          {"failure_kinds", failure_kinds_},
          {"forced", forced_},
          {"resumed", resumed},
          {"not_stopped", not_stopped_},
          {"failed_after_listener_left", failed_after_listener_left_}};
}

namespace {

// The member, of the type asked for; else the error that names it.
template <typename T>
T member(const nlohmann::json& json, const char* key) {
  try {
    return json.at(key).get<T>();
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error(std::string(key) + " missing or malformed");
  }
}

}  // namespace

SoakTally SoakTally::from_json(const nlohmann::json& json) {
  if (!json.is_object()) throw std::runtime_error("tally missing or malformed");
  SoakTally tally;
  tally.runs_ = member<int>(json, "runs");
  tally.failed_ = member<int>(json, "failed");
  for (const auto& [verdict, runs] : member<std::map<std::string, int>>(json, "verdicts")) tally.verdicts_[verdict] = runs;
  for (const auto& [head, group] : member<std::map<std::string, nlohmann::json>>(json, "no_verdict")) {
    tally.no_verdict_[head] = FailureGroup{.runs = member<int>(group, "runs"),
                                           .example_index = member<int>(group, "example_run"),
                                           .example = member<std::string>(group, "example")};
  }
  tally.ms_samples_ = member<std::map<std::string, std::vector<double>>>(json, "ms_samples");
  for (const auto& [kind, runs] : member<std::map<std::string, int>>(json, "failure_kinds")) {
    tally.failure_kinds_[kind] = runs;
  }
  tally.forced_ = member<int>(json, "forced");
  for (const auto& [offset, verdict] : member<std::vector<std::pair<double, std::string>>>(json, "resumed")) {
    tally.resumed_.push_back({offset, verdict});
  }
  tally.not_stopped_ = member<std::map<std::string, int>>(json, "not_stopped");
  tally.failed_after_listener_left_ = member<int>(json, "failed_after_listener_left");
  return tally;
}

std::string failure_head(std::string_view line) {
  return std::string(line.substr(0, line.find(": ")));
}

}  // namespace shr::tools
