// A run of the soak as a user makes it, against the race check built on the
// scripted double, in a scratch directory of its own that holds the soak's
// TMPDIR, the double's call log, the --keep directory and the --json summary.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "double/logged_call.hpp"
#include "support/run_program.hpp"

namespace shr::tools_test {

using Env = std::vector<std::pair<std::string, std::string>>;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SoakScratch {
 public:
  // Makes this process the subreaper of whatever the soak's runs leave
  // behind, so that the destructor can end it.
  SoakScratch();
  SoakScratch(const SoakScratch&) = delete;
  SoakScratch& operator=(const SoakScratch&) = delete;
  // Ends and reaps every process the soak left, resumed or not
  // (ended_descendants.hpp).
  ~SoakScratch();

  // The soak's arguments: the double's check, the --json and --keep paths
  // here, then `more`.
  std::vector<std::string> args(const std::vector<std::string>& more) const;
  // TMPDIR and VESK_DOUBLE_LOG pointing here, then the double's `script`.
  Env env(const Env& script) const;

  std::filesystem::path tmpdir() const { return scratch_.path() / "tmp"; }
  std::filesystem::path keep() const { return scratch_.path() / "keep"; }
  std::filesystem::path summary_path() const { return scratch_.path() / "summary.json"; }
  std::filesystem::path log() const { return scratch_.path() / "calls.log"; }

  // The --json summary; throws when the soak wrote none.
  nlohmann::json summary() const;
  std::vector<vesk_double::testing::LoggedCall> calls() const;
  // Entries left in the soak's TMPDIR: its scratch directory, if it stayed.
  int entries_in_tmpdir() const;
  // The soaks' own directories under --keep, each named soak-<time>-<pid>.
  std::vector<std::filesystem::path> keep_dirs() const;
  // The files kept there whose names end in `extension` (".txt", ".json").
  std::vector<std::filesystem::path> kept_files(const std::string& extension) const;

 private:
  shr::common::TempDir scratch_;
};

// Whether every run the soak failed ended before a verdict because the
// target missed the check's info.json window, on a machine the soak itself
// found saturated ("the machine was saturated" in its output): a correct
// target starved by a busy machine, not a fault of its own. False when no
// run failed.
inline bool failed_only_for_a_starved_machine(const std::string& out, const nlohmann::json& summary) {
  const int failed = summary.at("failed").get<int>();
  const nlohmann::json& no_verdict = summary.at("no_verdict");
  return failed > 0 && contains(out, "  the machine was saturated: ") &&
         summary.at("failure_kinds").at("no_verdict").get<int>() == failed && no_verdict.size() == 1 &&
         no_verdict.contains("info.json missing");
}

// Forced soaks that stop at their first failure, one after another, each in
// a scratch of its own, until one fails in a run it really forced, within
// `budget` runs in all. A soak may also fail first in a run it could not
// stop, where a busy machine let the fault show on its own; the next soak
// takes the rest of the budget. `soak(scratch, runs)` makes one soak;
// `on_failure(scratch, run, summary)` looks at every soak that failed. True
// when a forced run failed.
using OneSoak = std::function<shr::testing::ProgramRun(const SoakScratch&, int runs)>;
using FailedSoak =
    std::function<void(const SoakScratch&, const shr::testing::ProgramRun&, const nlohmann::json& summary)>;
inline bool soak_until_a_forced_run_fails(int budget, const OneSoak& soak, const FailedSoak& on_failure) {
  while (budget > 0) {
    const SoakScratch scratch;
    const shr::testing::ProgramRun run = soak(scratch, budget);
    if (run.timed_out) return false;
    const nlohmann::json summary = scratch.summary();
    const int runs = summary.at("runs").get<int>();
    if (runs == 0) return false;
    budget -= runs;
    if (summary.at("failed").get<int>() == 0) continue;
    on_failure(scratch, run, summary);
    if (summary.at("by_perturbation").at("contend").at("failed").get<int>() >= 1) return true;
  }
  return false;
}

}  // namespace shr::tools_test
