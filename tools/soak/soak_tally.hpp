// The soak's account of the runs it counted: how many failed, how the token
// travelled in each, why the others ended before a verdict, and every
// millisecond property's samples.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "soak/run_record.hpp"

namespace shr::tools {

// The key under which runs without a verdict are counted.
inline constexpr std::string_view kNoVerdict = "none";
// The check's delivered_on values, always listed even when no run had them.
inline constexpr std::string_view kVerdicts[] = {"stream", "hook-check", "both", "neither"};

// The delivery latency of the runs delivered on one path, kept apart: the
// stream's and the hook-check's lie an order of magnitude apart, and mixed
// they read as one slow path.
inline constexpr std::string_view kDeliveryLatency = "delivery_latency";
inline constexpr std::string_view kStreamLatency = "delivery_latency_stream";
inline constexpr std::string_view kHookCheckLatency = "delivery_latency_hook_check";

// Runs that ended before a verdict for the same reason.
struct FailureGroup {
  int runs = 0;
  int example_index = 0;    // the lowest-numbered run in the group
  std::string example;      // that run's whole failure line
  std::string example_soak;  // the soak_id of the soak that made that run
};

class SoakTally {
 public:
  SoakTally() = default;
  // The tally of the soak whose soak_id (soak_identity.hpp) is `soak_id`:
  // the examples of its groups name it.
  explicit SoakTally(std::string soak_id) : soak_id_(std::move(soak_id)) {}

  void add(const RunRecord& record);
  // Counts `other`'s runs as if they had been added here after these: what
  // soaks of the same check on several machines add up to. A group's
  // example stays the one of the lowest-numbered run.
  void merge(const SoakTally& other);

  int runs() const { return runs_; }
  int failed() const { return failed_; }
  // Each delivered_on value seen, the four of kVerdicts, and kNoVerdict for
  // runs without a verdict; the counts add up to runs().
  const std::map<std::string, int>& verdicts() const { return verdicts_; }
  // Runs without a verdict, by failure_head() of their failure line.
  const std::map<std::string, FailureGroup>& no_verdict() const { return no_verdict_; }
  // The samples of each millisecond property, by name ("send", "delivery_latency", ...).
  const std::map<std::string, std::vector<double>>& ms_samples() const { return ms_samples_; }
  // Failed runs by failure_kind_key; every kind is listed, and the counts
  // add up to failed().
  const std::map<std::string, int>& failure_kinds() const { return failure_kinds_; }

  // Runs the soak forced: both consumers met at the mailbox under the
  // scheduler while the message was there (ScheduleRecord::staged).
  int forced() const { return forced_; }
  // The holds that ran out in forced runs (ScheduleRecord::holds_ran_out).
  int holds_ran_out() const { return holds_ran_out_; }
  // What the holds of forced runs added up to, in ms (ScheduleRecord::held_ms).
  double held_ms() const { return held_ms_; }
  // Runs the soak scheduled in which the consumers never met, by why.
  const std::map<std::string, int>& not_staged() const { return not_staged_; }

  // The whole tally as JSON, every sample and resumed run included, and
  // back. from_json reads only what a soak could have counted, since the
  // JSON may have been edited or crafted: every count within kMostCount,
  // every time within kMostMs (summary_value.hpp); failed runs no more than
  // runs, the verdicts (only those the check gives: kVerdicts and
  // kNoVerdict) adding up to runs, the failure kinds (only those of
  // kFailureKinds) to the failed runs and each no more than the runs of its
  // verdict, and as many as those runs for lost, both and no_verdict; the
  // groups without a verdict adding up to the runs without one, no more
  // samples of a phase than runs and none empty, no more forced and
  // not-staged runs together than runs. Otherwise it
  // throws std::runtime_error with a message that names the key under `path`
  // and its value (summary_value.hpp), or one of:
  //   "<path>.failed is 5, more than its 3 runs"
  //   "<path>.verdicts holds "x", which the check never gives"
  //   "<path>.verdicts add up to 5, not to its 3 runs"
  //   "<path>.failure_kinds holds "x", which is no failure kind"
  //   "<path>.failure_kinds add up to 5, not to its 3 failed runs"
  //   "<path>.failure_kinds.both is 2, more than its 1 run delivered on both"
  //   "<path>.failure_kinds.no_verdict is 2, more than its 1 run without a verdict"
  //   "<path>.failure_kinds.both is 0, not its 4 runs delivered on both: every such run fails"
  //       (lost and neither, no_verdict and runs without a verdict alike)
  //   "<path>.no_verdict groups add up to 5 runs, not to its 3 runs without a verdict"
  //   "<path>.ms_samples.send holds 5 samples, more than its 3 runs"
  //   "<path>.ms_samples.send holds no sample"
  //   "<path>.forced is 5, more than its 3 runs"
  //   "<path>.not_staged add up to 5, more than its 3 runs not forced"
  nlohmann::json to_json() const;
  static SoakTally from_json(const nlohmann::json& json, const std::string& path = {});

 private:
  int runs_ = 0;
  int failed_ = 0;
  std::map<std::string, int> verdicts_ = initial_verdicts();
  std::map<std::string, FailureGroup> no_verdict_;
  std::map<std::string, std::vector<double>> ms_samples_;
  std::map<std::string, int> failure_kinds_ = initial_failure_kinds();
  int forced_ = 0;
  int holds_ran_out_ = 0;
  double held_ms_ = 0;
  std::map<std::string, int> not_staged_;
  std::string soak_id_;

  // The parts of from_json, in its order: each reads what the ones before
  // it have read.
  void read_verdicts(const nlohmann::json& json, const std::string& path);
  void read_failure_kinds(const nlohmann::json& json, const std::string& path);
  void read_no_verdict(const nlohmann::json& json, const std::string& path);
  void read_samples(const nlohmann::json& json, const std::string& path);

  static std::map<std::string, int> initial_verdicts();
  static std::map<std::string, int> initial_failure_kinds();
};

// Which of the soak's three groups a run belongs to: left alone, forced, or
// scheduled but never staged.
enum class RunGroup { plain, forced, not_staged };
RunGroup group_of(const RunRecord& record);

// What a failure line names before its details: the text up to its first
// ": ". The check's messages name the step there ("info.json missing",
// "send must exit 0; stderr") and follow it with paths, names and output
// unique to the run, which would put every run in a group of its own.
std::string failure_head(std::string_view line);

}  // namespace shr::tools
