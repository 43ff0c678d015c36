// The soak's summary, printed at its end and written as JSON with --json.
//
// The JSON object has these members:
//   runs, failed          counted runs, and how many of them failed
//   verdicts              {"stream": n, "hook-check": n, "both": n, "neither": n,
//                          "none": n, ...any other delivered_on value seen};
//                          "none" counts runs that ended before a verdict; the
//                          counts add up to runs
//   no_verdict            {"<failure head>": {"runs": n, "example_run": i,
//                          "example": "<whole failure line>", "example_soak":
//                          the soak_id of the soak that made run i}} (see
//                          failure_head)
//   phases_ms             {"<name>": {"p50", "p90", "p99", "max", "samples"}} for
//                          every ms_<name> property any run recorded: the phases
//                          session_id, send, hook_check, delivery_poll, shutdown,
//                          and delivery_latency (send's exit to the token's first
//                          arrival), whose samples count only the runs where the
//                          token arrived
//   seconds               the soak's wall time
//   interrupted_by        "SIGINT", "SIGTERM" or "SIGHUP", or null (for soaks
//                          merged, the first that was interrupted)
//   leftover_isolated_homes, leftover_processes
//   failure_kinds         {"lost", "doubled_stream", "doubled_hook_check", "both",
//                          "no_verdict"} to the failed runs of each kind
//   by_perturbation       {"none": plain runs, "contend": forced runs (the
//                          scheduler staged the race: both consumers met at
//                          the mailbox while the message was there),
//                          "not_staged": scheduled runs in which they never
//                          met}, each {"runs", "failed", "verdicts",
//                          "failure_kinds", "failure_rate_95": [low, high] or
//                          null without runs}; "contend" adds "holds_ran_out",
//                          "not_staged" adds "reasons" (why to runs);
//                          none.runs + contend.runs + not_staged.runs == runs
//   staged                the forced runs, as by_perturbation.contend.runs
//   perturb, seed         the soak's --perturb and the seed of its schedules
//                          (for soaks merged, "mixed" unless all agree, and
//                          the first soak's seed; seeds has them all)
//   replay                null, or {"run", "file", "forcing", "failure_kind",
//                          "failed", "same_kind", "deciding_pair",
//                          "deciding_choice", "environment_differs"} for a
//                          replay of a kept run: its number and file, what
//                          the soak did to it (as ReplayOf::forcing), how it
//                          failed (a key of failure_kinds, or null), how many
//                          runs of the replay failed, and failed the same
//                          way, and as ReplayOf says the rest (null when not
//                          sought or not known)
//   warnings              the summary's warning lines, as printed
//   cpu_stalled_share     the share of the soak's time during which some
//                          task waited for a CPU, or null where unknown (for
//                          soaks merged, of the time of those that know it)
//   soak_id               this summary's own id: 32 hexadecimal digits drawn
//                          at random (soak_identity.hpp); a merge draws one
//   soaks, soak_ids, seeds  how many soaks made the runs, and each one's id
//                          and seed, in the order merged (one each for a
//                          single soak)
//   machines, hosts       the machines the soaks ran on (machine_id: the boot
//                          id, shared by the containers of one node) and
//                          their host names, each once
//   check, check_sha256   the check's file name and its content's SHA-256
//                          (null where it could not be read)
//   target, target_sha256 the vesk its --help names ("" when none) and that
//                          file's SHA-256 (null where unknown)
//   target_sha256_covers  what that SHA-256 covers: "program" (the file is
//                          the program itself), "script" (the file starts
//                          with "#!": the script alone, not its interpreter
//                          nor the program that runs; two builds behind one
//                          script hash the same), or null with target_sha256
//   target_id             the build as the user named it (soak --target-id),
//                          or null; soaks merge only when theirs are the same
//   soak_command          the words that start the soak again from any
//                          folder (SoakOrigin::soak_command; for soaks
//                          merged, the first soak's), [] when not known
//   parts                 {"none", "contend", "not_staged"}: each group's
//                          whole tally, every sample included, so that
//                          summaries merge exactly (soak merge)
//   kept_failures         [{"soak": soak_id, "host": host name, "directory":
//                          path, "first_run": n or null}] for each soak that
//                          kept failing runs: where it kept them, on its own
//                          machine, and the lowest-numbered run kept there
//   scheduling            how mailbox operations were held and ordered
//                          (SoakScheduling): {"held_by", "schedule",
//                          "max_preemptions", "schedules_total" (or null),
//                          "schedules_run", "notifications"}
//
// The members drawn from the groups' tallies (runs, failed, verdicts,
// failure_kinds, no_verdict, phases_ms, by_perturbation, staged) are what
// "parts" gives, and are read back only to be checked against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "soak/check_identity.hpp"
#include "soak/failure_kind.hpp"
#include "soak/soak_options.hpp"
#include "soak/soak_tally.hpp"

namespace shr::tools {

// The kept run a soak replays (--replay).
struct ReplayOf {
  int run = 0;
  std::filesystem::path file;
  // What the soak did to it: describe() of its schedule, or "a plain run".
  std::string forcing;
  // How it failed; nullopt when its record does not say.
  std::optional<FailureKind> kind;
  // For a forced run whose failure came back: the pair of operations whose
  // order decides it (pair_text, schedule_record.hpp, and what the other
  // order gave), or why none was found; nullopt when it was not sought.
  std::optional<std::string> deciding_pair;
  // The choice whose order decides it (from 0), when one was found: the
  // page marks its pair in the lanes of each kept run of the replay.
  std::optional<std::size_t> deciding_choice;
  // The variables whose values differ from the kept run's environment
  // (environment_differences, environment_digest.hpp): "" when none does,
  // nullopt when the kept run recorded none.
  std::optional<std::string> environment_differs;
};

// How the soak held and ordered its scheduled runs' mailbox operations.
struct SoakScheduling {
  // "the kernel's seccomp notifications", or "nothing: <why the kernel
  // refused the filter>" (then every run is plain); "" when no run was
  // scheduled (for soaks merged, each distinct text once, joined by "; ").
  std::string held_by;
  std::string schedule;  // "looks-first", "random" or "exhaustive"; "" as above
  int max_preemptions = 0;
  // --schedule exhaustive: how many schedules there are within the bound,
  // once all were found, and how many were run.
  std::optional<int> schedules_total;
  int schedules_run = 0;
  // The calls the filter sent the soak in scheduled runs, the check's own
  // among them, all told: the cost of the scheduling.
  long long notifications = 0;
};

// The warning, among the summary's first lines, when no scheduled run
// staged the race; such a soak ends with a status of its own.
inline constexpr const char* kNeverStaged = "warning: the race was never staged";

// Where the runs were made: one soak, or several merged (soak_merge.hpp).
struct SoakOrigin {
  int soaks = 1;
  std::vector<std::string> hosts;        // each host name once, in input order
  std::vector<std::uint64_t> seeds;      // each soak's seed, in input order
  std::string check;                     // the check's file name
  std::string target;                    // the vesk the check names, or ""
  std::string soak_id;                   // this summary's own (soak_identity.hpp)
  std::vector<std::string> soak_ids;     // each soak's soak_id, in input order
  std::vector<std::string> machines;     // each machine once (machine_id), in input order
  std::string check_sha256;              // the check's content; "" unknown
  std::string target_sha256;             // the vesk's content; "" unknown
  // What target_sha256 covers; nullopt when it is unknown.
  std::optional<TargetKind> target_kind;
  // The build as the user named it (--target-id); nullopt when not given.
  std::optional<std::string> target_id;
  // The words that start this soak again from any folder: its own absolute
  // path, and the --check it was given; for soaks merged, the first soak's.
  std::vector<std::string> soak_command;
};

// Where one soak kept its failing runs' output and reports.
struct KeptFailures {
  std::string soak_id;
  std::string host;
  std::filesystem::path directory;  // on that soak's machine
  // The lowest-numbered run kept there (run-N.json), whose replay the
  // summary prints; nullopt when none could be kept.
  std::optional<int> first_run;
};

struct SoakSummary {
  SoakTally tally;
  double seconds = 0;
  std::optional<int> interrupted_by;  // the signal that cut the soak short
  int leftover_homes = 0;
  int leftover_processes = 0;
  // Where failing runs' output and reports were kept: one entry for each
  // soak in which any failed.
  std::vector<KeptFailures> kept_failures;
  // The same runs apart: those the soak left alone, and those it forced.
  SoakTally plain;
  SoakTally forced;
  Perturb perturb = Perturb::none;
  std::uint64_t seed = 0;
  // Runs the soak scheduled in which the consumers never met.
  SoakTally not_staged;
  std::optional<ReplayOf> replay;
  // The share of the soak's time during which some task waited for a CPU
  // (cpu_pressure.hpp); nullopt where the kernel does not say.
  std::optional<double> cpu_stalled_share;
  SoakOrigin origin;
  SoakScheduling scheduling;
};

// A summary with no run counted yet, each of its tallies naming the soak.
SoakSummary empty_summary(const std::string& soak_id);
// Counts a run as the soak counts it: in the summary's tally, and in the
// tally of its group (plain, forced or not staged).
void count_run(SoakSummary& summary, const RunRecord& record);

// Every text in it that the soak did not write itself (host names, phase
// names, verdicts, failure lines, reasons, paths) stands as shown() gives it
// (common/text.hpp), so that nothing read from the target or from a file can
// act on the terminal.
std::string summary_text(const SoakSummary& summary);
// The warning lines of the summary, each without its line feed:
//   the race was never staged (kNeverStaged), of the runs scheduled;
//   more than one run in ten scheduled never staged it.
//   the soak was interrupted (for soaks merged, one of them was).
std::vector<std::string> summary_warnings(const SoakSummary& summary);

// The summary as the JSON object above, and back (the nlohmann convention:
// `nlohmann::json json = summary;`, `json.get<SoakSummary>()`). from_json
// reads a summary that may have been edited, cut short or crafted: every
// value as summary_value.hpp says, each group's tally as SoakTally::from_json
// does, and the whole must add up; it throws std::runtime_error with one
// line that names the key and its value:
//   "summary is [], not an object"
//   "<key> missing"
//   "<key> is <value>, not <what it must be>" (summary_value.hpp)
//   "parts.contend.<key> ..." where a group's counts do not add up
//       (soak_tally.hpp), or
//     "parts.none.forced is 2, not 0: the soak forces no plain run"
//     "parts.none.not_staged add up to 2, not 0: plain runs are never scheduled"
//     "parts.contend.forced is 2, not its 3 runs: every run there was forced"
//     "parts.not_staged.forced is 2, not 0: no run there was forced"
//     "parts.not_staged.not_staged add up to 2, not to its 3 runs"
//   "<key> is <value>, not <value> as its parts count" for a member drawn
//       from the tallies, e.g. "verdicts.both is 0, not 4 as its parts count",
//       "by_perturbation.contend.failed is 0, not 2 as its parts count",
//       "phases_ms.send.samples is 9, not 3 as its parts count"
//   "<key> holds "x", which its parts do not count"
//   "soak_ids holds 2 ids, not one for each of its 3 soaks" (seeds alike)
//   "soak_ids holds <id> twice"
//   "kept_failures[0].soak is <value>, none of its soaks"
//   "scheduling.held_by is 1025 bytes long, not a reason"
//   "scheduling.schedules_run is 5, more than its 3 scheduled runs"
//   "replay.failed is 5, not its 3 failed runs"
//   "target_id is <value>, not null or 1 to 128 bytes of printable text"
void to_json(nlohmann::json& json, const SoakSummary& summary);
void from_json(const nlohmann::json& json, SoakSummary& summary);
// nlohmann::json(summary).
nlohmann::json summary_json(const SoakSummary& summary);

// The names of the tally's millisecond properties: the check's phases in
// the order they happen, then the delivery latency, then any other name
// alphabetically.
std::vector<std::string> phase_names(const SoakTally& tally);

// Runs the soak scheduled: those forced and those that never staged the race.
int chosen_for_forcing(const SoakSummary& summary);

// Whether the summary tells the plain and the forced runs apart (their
// tables, how sure each is): the soak was asked to force runs, or did.
bool runs_told_apart(const SoakSummary& summary);

// Whether the soak was asked to force the race and staged it in no run:
// runs were scheduled and none staged it, or none could be scheduled (the
// kernel refused the filter). Such a soak is no pass: a faulty hand-off
// could not have shown.
bool race_never_staged(const SoakSummary& summary);

// When every run with a verdict delivered on the same one of the two paths,
// the line that says the other path was never exercised; nullopt otherwise.
std::optional<std::string> single_path_note(const SoakTally& tally);

// How the mailbox operations were held and ordered, as the summary says it
// ("mailbox operations held by ...; schedule ..."), every text read from a
// file shown(); "" when no run was scheduled.
std::string scheduling_line(const SoakScheduling& scheduling);

// The command that replays a kept run as printed, from any folder: the
// soak's own command (SoakOrigin::soak_command) with --replay and the file,
// each word as a shell reads it back.
std::string replay_command(const SoakOrigin& origin, const std::filesystem::path& kept_run);

// The record of run `run` kept in `directory`: directory/run-N.json.
std::filesystem::path kept_record(const std::filesystem::path& directory, int run);

// The command that replays the first run kept in `kept` (replay_command);
// nullopt when none could be kept.
std::optional<std::string> first_replay(const SoakOrigin& origin, const KeptFailures& kept);

// A word as a shell reads it back: as it is when it holds only characters no
// shell treats specially, else in single quotes.
std::string shell_word(const std::string& word);

}  // namespace shr::tools
