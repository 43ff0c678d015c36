#include "soak/soak_tally.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "statistics/counted.hpp"
#include "soak/failure_kind.hpp"
#include "soak/summary_value.hpp"

namespace shr::tools {

// Lists the known verdicts at zero, so that the verdicts_.at() lookups in read_failure_kinds and
// read_no_verdict find their key even when the JSON leaves it out.
std::map<std::string, int> SoakTally::initial_verdicts() {
  std::map<std::string, int> verdicts{{std::string(kNoVerdict), 0}};
  for (const std::string_view verdict : kVerdicts) verdicts.emplace(verdict, 0);
  return verdicts;
}

// Lists the kinds at zero for the same reason: read_failure_kinds looks up each of kFailureKinds
// with at(), which throws on a key that is not there.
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
      group.example_soak = soak_id_;
    }
    ++group.runs;
  }
  for (const auto& [name, ms] : record.ms) ms_samples_[name].push_back(ms);
  if (const auto latency = record.ms.find(std::string(kDeliveryLatency)); latency != record.ms.end()) {
    if (record.verdict == "stream") ms_samples_[std::string(kStreamLatency)].push_back(latency->second);
    if (record.verdict == "hook-check") ms_samples_[std::string(kHookCheckLatency)].push_back(latency->second);
  }
  if (const auto kind = failure_kind(record)) ++failure_kinds_[std::string(failure_kind_key(*kind))];
  switch (group_of(record)) {
    case RunGroup::plain: break;
    case RunGroup::not_staged: ++not_staged_[why_not_staged(*record.scheduled)]; break;
    case RunGroup::forced: {
      ++forced_;
      holds_ran_out_ += record.scheduled->holds_ran_out;
      held_ms_ += record.scheduled->held_ms;
      break;
    }
  }
}

RunGroup group_of(const RunRecord& record) {
  if (!record.scheduled) return RunGroup::plain;
  return record.scheduled->staged() ? RunGroup::forced : RunGroup::not_staged;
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
      mine.example_soak = group.example_soak;
    }
    mine.runs += group.runs;
  }
  for (const auto& [name, samples] : other.ms_samples_) {
    std::vector<double>& mine = ms_samples_[name];
    mine.insert(mine.end(), samples.begin(), samples.end());
  }
  for (const auto& [kind, runs] : other.failure_kinds_) failure_kinds_[kind] += runs;
  forced_ += other.forced_;
  holds_ran_out_ += other.holds_ran_out_;
  held_ms_ += other.held_ms_;
  for (const auto& [why, runs] : other.not_staged_) not_staged_[why] += runs;
}

nlohmann::json SoakTally::to_json() const {
  nlohmann::json no_verdict = nlohmann::json::object();
  for (const auto& [head, group] : no_verdict_) {
    no_verdict[head] = {{"runs", group.runs},
                        {"example_run", group.example_index},
                        {"example", group.example},
                        {"example_soak", group.example_soak}};
  }
  return {{"runs", runs_},
          {"failed", failed_},
          {"verdicts", verdicts_},
          {"no_verdict", no_verdict},
          {"ms_samples", ms_samples_},
          {"failure_kinds", failure_kinds_},
          {"forced", forced_},
          {"holds_ran_out", holds_ran_out_},
          {"held_ms", held_ms_},
          {"not_staged", not_staged_}};
}

namespace {

[[noreturn]] void not_a_tally(const std::string& what) { throw std::runtime_error(what); }

// The counts of an object of counts, each key one that `known` takes.
std::map<std::string, int> counts_of(const nlohmann::json& object, const std::string& path,
                                     bool (*known)(const std::string&), const char* unknown) {
  std::map<std::string, int> counts;
  for (const auto& [key, value] : object_of(object, path).items()) {
    // The key is judged before its value, so an unknown key is what gets reported even if its
    // count is bad too.
    if (!known(key)) not_a_tally(path + " holds " + value_text(key) + ", " + unknown);
    counts[key] = count_of(value, key_path(path, key));
  }
  return counts;
}

bool is_verdict_key(const std::string& key) {
  return key == kNoVerdict || std::find(std::begin(kVerdicts), std::end(kVerdicts), key) != std::end(kVerdicts);
}

bool is_failure_kind_key(const std::string& key) { return failure_kind_of_key(key).has_value(); }

// For the not_stopped reasons, which may be any text. As it refuses nothing, the message handed to
// counts_of beside it is not used.
bool is_any_text(const std::string&) { return true; }

// The verdict of the runs that fail as `kind`, and its words.
std::pair<std::string, std::string> verdict_of_kind(FailureKind kind) {
  switch (kind) {
    case FailureKind::lost: return {"neither", "delivered on neither"};
    case FailureKind::doubled_stream: return {"stream", "delivered on stream"};
    case FailureKind::doubled_hook_check: return {"hook-check", "delivered on hook-check"};
    case FailureKind::both: return {"both", "delivered on both"};
    // Leaves the switch for the return below it, which gives the kNoVerdict key.
    case FailureKind::no_verdict: break;
  }
  return {std::string(kNoVerdict), "without a verdict"};
}

// `most` counts `noun`s, which `words` may say more of.
void check_at_most(std::int64_t value, const std::string& path, std::int64_t most, const char* noun,
                   const std::string& words = {}) {
  if (value > most) {
    not_a_tally(path + " is " + std::to_string(value) + ", more than its " + counted(most, noun) + words);
  }
}

}  // namespace

void SoakTally::read_verdicts(const nlohmann::json& json, const std::string& path) {
  const std::string at = key_path(path, "verdicts");
  for (const auto& [verdict, runs] : counts_of(member(json, "verdicts", path), at, is_verdict_key,
                                               "which the check never gives")) {
    // Overwrites the zeros set at construction, so a verdict the JSON leaves out stays at 0.
    verdicts_[verdict] = runs;
  }
  // Needs runs_ to have been read. With 3 runs, stream 2 and none 1 pass, while stream 2 alone
  // adds up to 2 and is refused.
  const std::int64_t sum = sum_of_counts(verdicts_);
  if (sum != runs_) not_a_tally(at + " add up to " + std::to_string(sum) + ", not to its " + counted(runs_, "run"));
}

void SoakTally::read_failure_kinds(const nlohmann::json& json, const std::string& path) {
  const std::string at = key_path(path, "failure_kinds");
  for (const auto& [kind, runs] : counts_of(member(json, "failure_kinds", path), at, is_failure_kind_key,
                                            "which is no failure kind")) {
    failure_kinds_[kind] = runs;
  }
  const std::int64_t sum = sum_of_counts(failure_kinds_);
  if (sum != failed_) {
    not_a_tally(at + " add up to " + std::to_string(sum) + ", not to its " + counted(failed_, "failed run"));
  }
  for (const FailureKind kind : kFailureKinds) {
    const std::string key(failure_kind_key(kind));
    const auto [verdict, words] = verdict_of_kind(kind);
    check_at_most(failure_kinds_.at(key), key_path(at, key), verdicts_.at(verdict), "run", " " + words);
  }
  // Every run without a verdict, or delivered on both or on neither, failed
  // (run_record.hpp): its kind counts them all. Only a one-path verdict
  // may have passed.
  for (const FailureKind kind : {FailureKind::lost, FailureKind::both, FailureKind::no_verdict}) {
    const std::string key(failure_kind_key(kind));
    const auto [verdict, words] = verdict_of_kind(kind);
    const int runs = verdicts_.at(verdict);
    if (failure_kinds_.at(key) != runs) {
      not_a_tally(key_path(at, key) + " is " + std::to_string(failure_kinds_.at(key)) + ", not its " +
                  counted(runs, "run") + " " + words + ": every such run fails");
    }
  }
}

void SoakTally::read_no_verdict(const nlohmann::json& json, const std::string& path) {
  const std::string at = key_path(path, "no_verdict");
  std::int64_t sum = 0;
  for (const auto& [head, value] : object_of(member(json, "no_verdict", path), at).items()) {
    const std::string group_path = key_path(at, head);
    // Called for its check alone: without it, a group that is not an object would be reported as
    // having no "runs" key.
    object_of(value, group_path);
    FailureGroup& group = no_verdict_[head];
    // At least 1, since add creates a group only for a run it then counts, and merge takes runs ==
    // 0 to mean a new group.
    group.runs = count_of(member(value, "runs", group_path), key_path(group_path, "runs"), 1);
    group.example_index = count_of(member(value, "example_run", group_path), key_path(group_path, "example_run"), 1);
    group.example = text_of(member(value, "example", group_path), key_path(group_path, "example"));
    group.example_soak = text_of(member(value, "example_soak", group_path), key_path(group_path, "example_soak"));
    sum += group.runs;
  }
  const int without = verdicts_.at(std::string(kNoVerdict));
  if (sum != without) {
    not_a_tally(at + " groups add up to " + counted(sum, "run") + ", not to its " + counted(without, "run") +
                " without a verdict");
  }
}

void SoakTally::read_samples(const nlohmann::json& json, const std::string& path) {
  const std::string at = key_path(path, "ms_samples");
  for (const auto& [name, value] : object_of(member(json, "ms_samples", path), at).items()) {
    const std::string samples_path = key_path(at, name);
    const nlohmann::json& list = list_of(value, samples_path);
    // add creates a list only by putting a sample in it, so an empty one cannot come from
    // counting.
    if (list.empty()) not_a_tally(samples_path + " holds no sample");
    if (list.size() > static_cast<std::size_t>(runs_)) {
      not_a_tally(samples_path + " holds " + counted(static_cast<long long>(list.size()), "sample") +
                  ", more than its " + counted(runs_, "run"));
    }
    std::vector<double>& samples = ms_samples_[name];
    for (std::size_t i = 0; i < list.size(); ++i) {
      samples.push_back(ms_of(list[i], samples_path + "[" + std::to_string(i) + "]"));
    }
  }
}

SoakTally SoakTally::from_json(const nlohmann::json& json, const std::string& path) {
  object_of(json, path.empty() ? "tally" : path);
  SoakTally tally;
  const auto count = [&](const char* key) { return count_of(member(json, key, path), key_path(path, key)); };
  tally.runs_ = count("runs");
  tally.failed_ = count("failed");
  check_at_most(tally.failed_, key_path(path, "failed"), tally.runs_, "run");
  tally.read_verdicts(json, path);
  tally.read_failure_kinds(json, path);
  tally.read_no_verdict(json, path);
  tally.read_samples(json, path);
  tally.forced_ = count("forced");
  check_at_most(tally.forced_, key_path(path, "forced"), tally.runs_, "run");
  tally.holds_ran_out_ = count("holds_ran_out");
  // What the holds added, in all: at most the soak's whole time for each
  // forced run.
  tally.held_ms_ = number_of(member(json, "held_ms", path), key_path(path, "held_ms"), 0,
                             static_cast<double>(tally.forced_) * kMostSeconds * 1000, "a time", " ms");
  const std::string not_staged_path = key_path(path, "not_staged");
  tally.not_staged_ = counts_of(member(json, "not_staged", path), not_staged_path, is_any_text, "");
  const std::int64_t not_staged = sum_of_counts(tally.not_staged_);
  if (not_staged + tally.forced_ > tally.runs_) {
    not_a_tally(not_staged_path + " add up to " + std::to_string(not_staged) + ", more than its " +
                counted(tally.runs_ - tally.forced_, "run") + " not forced");
  }
  return tally;
}

std::string failure_head(std::string_view line) {
  // Without a ": " find gives npos and substr keeps the whole line. "a: b: c" gives "a", and a
  // colon with no space after it does not cut.
  return std::string(line.substr(0, line.find(": ")));
}

}  // namespace shr::tools
