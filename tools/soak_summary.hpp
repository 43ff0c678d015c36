// The soak's summary, printed at its end and written as JSON with --json.
//
// The JSON object has these members:
//   runs, failed          counted runs, and how many of them failed
//   verdicts              {"stream": n, "hook-check": n, "both": n, "neither": n,
//                          "none": n, ...any other delivered_on value seen};
//                          "none" counts runs that ended before a verdict; the
//                          counts add up to runs
//   no_verdict            {"<failure head>": {"runs": n, "example_run": i,
//                          "example": "<whole failure line>"}} (see failure_head)
//   phases_ms             {"<name>": {"p50", "p90", "p99", "max", "samples"}} for
//                          every ms_<name> property any run recorded: the phases
//                          session_id, send, hook_check, delivery_poll, shutdown,
//                          and delivery_latency (send's exit to the token's first
//                          arrival), whose samples count only the runs where the
//                          token arrived
//   seconds               the soak's wall time
//   interrupted_by        "SIGINT", "SIGTERM" or "SIGHUP", or null
//   leftover_isolated_homes, leftover_processes
//   failure_kinds         {"lost", "doubled_stream", "doubled_hook_check", "both",
//                          "no_verdict"} to the failed runs of each kind
//   by_perturbation       {"none": plain runs, "contend": forced runs}, each
//                          {"runs", "failed", "verdicts", "failure_kinds",
//                          "failure_rate_95": [low, high] or null without runs}
//   flip_offset_ms        where the winning path flips, or null until learned
//   perturb, seed         the soak's --perturb and the seed of its offsets
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "soak_options.hpp"
#include "soak_tally.hpp"

namespace shr::tools {

struct SoakSummary {
  SoakTally tally;
  double seconds = 0;
  std::optional<int> interrupted_by;  // the signal that cut the soak short
  int leftover_homes = 0;
  int leftover_processes = 0;
  // Where failing runs' output and reports were kept; set when any failed.
  std::optional<std::filesystem::path> kept_failures;
  // The same runs apart: those the soak left alone, and those it forced.
  SoakTally plain;
  SoakTally forced;
  Perturb perturb = Perturb::none;
  std::uint64_t seed = 0;
  // Where the winning path flips (resume_offset.hpp); nullopt until learned.
  std::optional<double> flip_offset_ms;
};

std::string summary_text(const SoakSummary& summary);
nlohmann::json summary_json(const SoakSummary& summary);

// When every run with a verdict delivered on the same one of the two paths,
// the line that says the other path was never exercised; nullopt otherwise.
std::optional<std::string> single_path_note(const SoakTally& tally);

}  // namespace shr::tools
