// A kept failure (run-N.json, kept_run.hpp) read back for the soak's HTML
// report (html_report.hpp): how the run failed, its failure line and
// delivery latency from the run's own report, and the scheduler's record of
// it, to draw its timeline. The files may have been
// edited or crafted since the soak wrote them, and for soaks merged they may
// lie on other machines: every value is read as summary_value.hpp says, and
// a file or directory that cannot be read is named with why, not drawn.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "soak/failure_kind.hpp"
#include "forcing/schedule_record.hpp"
#include "soak/soak_summary.hpp"

namespace shr::tools {

// The most kept failures one report draws: past this many, a timeline each
// is more than anyone reads, and the rest are counted, not drawn.
inline constexpr std::size_t kMostKeptFailuresDrawn = 50;

struct KeptFailureRecord {
  std::filesystem::path file;  // the run-N.json
  std::string soak_id;         // of the soak that kept it
  std::string host;            // where that soak ran
  int run = 0;
  std::optional<FailureKind> kind;
  // What the soak did to it, in the words of a replay's line (describe(),
  // schedule_record.hpp, or "a plain run").
  std::string forcing;
  // The first line of the run's failure message; "" when its report names
  // none or cannot be read.
  std::string failure;
  // Send's exit to the token's first arrival; nullopt when not recorded.
  std::optional<double> delivery_latency_ms;
  // The scheduler's record of a scheduled run; nullopt for a plain run.
  std::optional<ScheduleRecord> scheduled;
};

struct KeptFailuresFound {
  // In the order of the summary's kept_failures, each soak's by run number;
  // at most kMostKeptFailuresDrawn.
  std::vector<KeptFailureRecord> records;
  // Records found beyond kMostKeptFailuresDrawn.
  std::size_t not_drawn = 0;
  // One line for each place the report could not read:
  //   "<directory> (soak <id>, host <host>): not found on this machine"
  //   "<directory>/run-4.json: missing beside its run-4.txt"
  //   "<directory>/run-4.json: cannot replay ...: <why>" (kept_run.hpp)
  // each path, id and host as they stand (html_report.hpp shows them safely).
  std::vector<std::string> unread;
};

// Reads the run-N.json files in each directory of `kept`. Never throws for
// what the files or directories hold.
KeptFailuresFound find_kept_failures(const std::vector<KeptFailures>& kept);

// One kept run-N.json, as above. Throws std::runtime_error with why.
KeptFailureRecord read_kept_failure(const std::filesystem::path& file);

}  // namespace shr::tools
