// The soak's command line:
//
//   soak [--runs N | --seconds S] [--parallel P] [--check PATH] [--keep DIR]
//        [--progress S] [--json FILE] [--html FILE] [--junit FILE]
//        [--stop-on-failure]
//        [--perturb none|contend|mixed] [--seed N]
//        [--schedule looks-first|random|exhaustive] [--max-preemptions K]
//        [--replay FILE] [--target-id ID]
//
// Refusals follow the tools' conventions (command_line.hpp): a value that is
// no number, not greater than 0, --seconds or --progress above 10^9, a --check
// that is no file, --runs together with --seconds, a --perturb that is
// none of its three words, or a --schedule that is none of its two, ends
// the program with status 2 and a line naming the option, as does a
// --max-preemptions outside 0 to 8. So does --replay
// with --perturb or --schedule, which the replayed run decides, and a
// --target-id that is not is_target_id: "--target-id: must be 1 to 128
// bytes of printable text, got <the text as common/text.hpp shows it>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "end_now.hpp"
#include "forcing/schedule_record.hpp"

namespace shr::tools {

// What the soak does to the target: nothing (plain runs), schedule its
// mailbox operations to stage the race in every run (scheduler.hpp), or
// alternate the two, so that natural timing keeps being covered.
enum class Perturb { none, contend, mixed };

struct SoakOptions {
  int runs = 400;
  // Soak for this long instead of a number of runs: no run starts after it.
  std::optional<double> seconds;
  int parallel = 4;
  std::string check;
  std::filesystem::path keep = "soak-failures";
  double progress_seconds = 5;
  std::optional<std::filesystem::path> json;
  // The summary as one self-contained HTML page (html_report.hpp).
  std::optional<std::filesystem::path> html;
  // The verdict as JUnit XML for CI, one testcase per run (junit_report.hpp).
  std::optional<std::filesystem::path> junit;
  bool stop_on_failure = false;
  Perturb perturb = Perturb::mixed;
  // Seeds the forced runs' schedules; nullopt: a seed of its own, which the
  // summary names so that the soak's choices can be repeated.
  std::optional<std::uint64_t> seed;
  ScheduleKind schedule = ScheduleKind::looks_first;
  int max_preemptions = 2;
  // A kept run-N.json whose forcing every run repeats; without --runs or
  // --seconds a replay makes kReplayRuns runs.
  std::optional<std::filesystem::path> replay;
  // The build of the target as the user names it ("node-20.11 vesk 3.2"):
  // the summary's content hash covers the vesk entry file alone, which for
  // a script says nothing of the program behind it; soaks merge only when
  // their ids are the same.
  std::optional<std::string> target_id;
};

// A target id: 1 to kLongestTargetId bytes of text that needs no quoting to
// be shown (common/text.hpp): no control character, no quote or backslash,
// well-formed UTF-8. kTargetIdForm says so in the refusals' words.
inline constexpr std::size_t kLongestTargetId = 128;
inline constexpr std::string_view kTargetIdForm = "1 to 128 bytes of printable text";
bool is_target_id(std::string_view text);

inline constexpr int kReplayRuns = 50;

// Whether run `index` (from 1) is forced: in mixed mode every second run.
bool is_forced(Perturb perturb, int index);

// "none", "contend", "mixed"; and back, nullopt for any other word.
const char* perturb_name(Perturb perturb);
std::optional<Perturb> perturb_of(std::string_view name);

// soak merge FILE... [--json OUT] [--html OUT] [--junit OUT]: the --json summaries of
// soaks to merge (soak_merge.hpp). Refusals as above: no file, a file that
// does not exist.
struct MergeOptions {
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> json;
  std::optional<std::filesystem::path> html;
  // One testcase per soak merged (junit_report.hpp).
  std::optional<std::filesystem::path> junit;
};

// The arguments after "merge".
std::variant<MergeOptions, EndNow> read_merge_options(int argc, char** argv);

// `default_check` is the check this build made, run when --check is not given.
std::variant<SoakOptions, EndNow> read_soak_options(int argc, char** argv,
                                                    const std::string& default_check);

}  // namespace shr::tools
