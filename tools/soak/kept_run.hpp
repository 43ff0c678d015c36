// A kept failure's run-N.json: the run's own report with a "soak" object
// beside its members that records what the soak did to the run, so that
// the run can be replayed (soak --replay FILE):
//   "soak": {"run": 17, "mode": "contend" or "none", "seed": N,
//            "failure_kind": "both", "environment": the soak's
//            (environment_digest.hpp), and for a scheduled run "schedule":
//            its record (record_json, schedule_record.hpp)}
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "soak/environment_digest.hpp"
#include "soak/failure_kind.hpp"
#include "forcing/schedule_record.hpp"
#include "soak/soak_options.hpp"

namespace shr::tools {

struct KeptRun {
  int run = 0;
  std::uint64_t seed = 0;
  // What the scheduler did; nullopt for a plain run.
  std::optional<ScheduleRecord> scheduled;
  std::optional<FailureKind> kind;
  // The soak's environment, which the copies ran in.
  EnvironmentDigest environment;
};

nlohmann::json soak_object(const KeptRun& run);

// The text of run-N.json: `report` (the run's JSON report, when it wrote
// one) with the soak object added. A report that is not a JSON object is
// kept whole as the string member "report" beside it.
std::string kept_report_text(const std::optional<std::string>& report, const KeptRun& run);

// What a replay repeats.
struct Replay {
  int run = 0;
  // Whether the run was scheduled, and its schedule, whose choices every
  // run of the replay imposes in the same order.
  bool forced = false;
  ScheduleRecord schedule;
  // describe() of the schedule, or "a plain run".
  std::string forcing;
  std::optional<FailureKind> kind;
  // The kept run's environment; nullopt when its record holds none.
  std::optional<EnvironmentDigest> environment;
};

// Reads a kept run-N.json, which may have been edited or crafted since the
// soak wrote it: its numbers are read as summary_value.hpp says. Throws
// std::runtime_error("cannot replay <file>: <why>"), the file as common/text.hpp
// shows it, with <why> one of:
//   "<the system's description>", "not a regular file (a FIFO)" (no device,
//   FIFO or directory is read), "<size> bytes, more than the 67108864 bytes
//   it may hold", "nested deeper than 64 levels" (json_file.hpp)
//   "not a JSON object"
//   "no \"soak\" object: not a kept run"
//   "its \"soak\" object lacks a run or a mode"
//   "its soak.run is 1e+12, not a count from 1 to 1000000000"
//   "its \"soak\" object lacks a schedule" (a scheduled run's)
//   "its soak.schedule is not a schedule record: <what JSON lacks>"
//   "its soak.failure_kind is \"x\", not null, lost, ... or no_verdict"
Replay read_replay(const std::filesystem::path& file);

// The file's JSON object, read as json_file.hpp says; throws as above.
nlohmann::json read_kept_run(const std::filesystem::path& file);
// What the record `kept`, read from `file`, replays; throws as above.
Replay read_replay(const std::filesystem::path& file, const nlohmann::json& kept);

}  // namespace shr::tools
