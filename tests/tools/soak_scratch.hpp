// A run of the soak as a user makes it, against the race check built on the
// scripted double, in a scratch directory of its own that holds the soak's
// TMPDIR, the double's call log, the --keep directory and the --json summary.
#pragma once

#include <sys/types.h>

#include <filesystem>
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

}  // namespace shr::tools_test
