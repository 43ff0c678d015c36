#include "soak/soak_options.hpp"

#include <charconv>

#include "command_line.hpp"
#include "common/text.hpp"

namespace shr::tools {
namespace {

// Longer than any soak (some 31 years), and short enough that a time in
// nanoseconds cannot overflow.
constexpr long long kLongestSeconds = 1'000'000'000;

// Digits only: CLI11 would take "-1" and numbers past 2^64-1 as 2^64-1.
std::optional<std::uint64_t> seed_of(const std::string& text) {
  std::uint64_t seed = 0;
  // from_chars skips no spaces and takes no sign for an unsigned type, and it reports a number
  // past 2^64-1 as an error instead of clamping it. It also stops quietly at the first character
  // that is no digit, so "12x" gives 12 with end at the "x"; comparing end with the end of the
  // text is what refuses that.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seed;
}

}  // namespace

std::variant<SoakOptions, EndNow> read_soak_options(int argc, char** argv,
                                                    const std::string& default_check) {
  SoakOptions options;
  options.check = default_check;
  double seconds = 0;
  std::string json;

  CLI::App app(
      "Runs the race check many times, several copies at once, to hunt rare races. Each copy "
      "gets the soak's scratch directory as TMPDIR and writes a JSON report, from which the "
      "summary at the end is made. Exit status: 0 when every run passed and nothing was left "
      "behind, 1 otherwise, 2 for a refused command line, 3 when runs were forced and none staged the "
      "race; interrupted, it ends by the signal.",
      "soak");
  // The merge is a command of its own, with its own --help; the soak's help
  // is where a user looks first.
  app.footer(
      "soak merge FILE... [--json OUT] [--html OUT] [--junit OUT]: one summary\n"
      "of soaks made anywhere, from their --json summaries (see soak merge --help\n"
      "and tools/README.md)");
  CLI::Option* runs =
      app.add_option("--runs", options.runs, "How many runs to make (greater than 0; not with --seconds)")
          ->type_name("N")
          ->check(positive())
          ->capture_default_str();
  app.add_option("--seconds", seconds, "Soak for this many seconds instead of a number of runs: no run starts after "
                  "them (greater than 0; not with --runs)")
      ->type_name("S")
      ->check(positive())
      ->check(at_most(kLongestSeconds))
      ->excludes(runs);
  app.add_option("--parallel", options.parallel, "How many copies run at once (greater than 0)")
      ->type_name("P")
      ->check(positive())
      ->capture_default_str();
  app.add_option("--check", options.check, "The check program to run")
      ->type_name("PATH")
      ->check(existing_file())
      ->capture_default_str();
  app.add_option("--keep", options.keep,
                 "Where failing runs' output and reports are kept: each soak makes a directory of its own in it, "
                 "soak-<YYYYMMDD-HHMMSS>-<pid>, before its first run, and removes it again if no run failed")
      ->type_name("DIR")
      ->capture_default_str();
  app.add_option("--progress", options.progress_seconds,
                 "Seconds between progress lines when standard error is no terminal (greater than 0)")
      ->type_name("S")
      ->check(positive())
      ->check(at_most(kLongestSeconds))
      ->capture_default_str();
  CLI::Option* json_option =
      app.add_option("--json", json, "Also write the summary as JSON to this file")
          ->type_name("FILE");
  std::string html;
  CLI::Option* html_option =
      app.add_option("--html", html,
                     "Also write the summary as one self-contained HTML page to this file: the verdict, charts of "
                     "the runs by schedule and path, of the delivery latency and of the phases, and each kept "
                     "failure's mailbox operations as lanes and its replay command")
          ->type_name("FILE");
  std::string junit;
  CLI::Option* junit_option =
      app.add_option("--junit", junit,
                     "Also write the verdict as JUnit XML to this file, for CI: one testcase per run, a failed "
                     "run's kind, failure line and kept record in its <failure>, and an <error> when the soak was "
                     "interrupted, left anything behind or never staged the race")
          ->type_name("FILE");
  app.add_flag("--stop-on-failure", options.stop_on_failure,
               "Start no run after the first failure; runs going then finish and are counted");
  std::string perturb = "mixed";
  CLI::Option* perturb_option = app.add_option("--perturb", perturb,
                 "none: leave the target alone; contend: in every run hold the target's mailbox operations and "
                 "release them in a seeded order that stages the race (the listener's wait from the send's start "
                 "until the hook-check reaches the mailbox); mixed: alternate the two")
      ->type_name("MODE")
      ->check(one_of({"none", "contend", "mixed"}))
      ->capture_default_str();
  std::string seed;
  CLI::Option* seed_option =
      app.add_option("--seed", seed, "Seed of the forced runs' schedules: with the same seed, run N has the same "
                                     "schedule (default: a new one, named in the summary)")
          ->type_name("N")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                return seed_of(text) ? std::string() : "must be a whole number from 0 to 2^64-1, got " + text;
              },
              "", "seed"));
  std::string schedule = "looks-first";
  CLI::Option* schedule_option =
      app.add_option("--schedule", schedule,
                     "How a forced run orders the two consumers' mailbox operations when both wait: looks-first: "
                     "an operation that only reads goes before one that changes the mailbox, the seed breaking "
                     "ties; random: seeded priorities that change at seeded points; exhaustive: every order with "
                     "at most --max-preemptions switches, one per run, every run forced, until all were run or "
                     "the runs are used up")
          ->type_name("HOW")
          ->check(one_of({"looks-first", "random", "exhaustive"}))
          ->capture_default_str();
  app.add_option("--max-preemptions", options.max_preemptions,
                 "For --schedule exhaustive: the most times a schedule switches away from a consumer that could "
                 "go on (0 to 8)")
      ->type_name("K")
      ->check(CLI::Range(0, 8))
      ->capture_default_str();
  std::string replay;
  CLI::Option* replay_option =
      app.add_option("--replay", replay, "Repeat a kept failure's run-N.json in every run: its mode and, for a "
                                         "forced run, its schedule's choices in the same order (not with --perturb "
                                         "or --schedule; 50 runs unless --runs or --seconds is given)")
          ->type_name("FILE")
          ->check(existing_file());
  replay_option->excludes(schedule_option);
  std::string target_id;
  CLI::Option* target_id_option =
      app.add_option("--target-id", target_id,
                     "Name the build of the target (e.g. \"vesk 3.2 on node 20.11\"; 1 to 128 bytes of printable "
                     "text): the summary keeps it, and soak merge refuses soaks whose ids differ. The content hash "
                     "the summary keeps covers the vesk file alone, which for a script leaves out the program "
                     "behind it")
          ->type_name("ID")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                return is_target_id(text) ? std::string()
                                          : "must be " + std::string(kTargetIdForm) + ", got " + common::shown(text);
              },
              "", "target id"));
  // The check's exit status alone decides a run; arguments meant for it
  // cannot pass through the soak unnoticed.
  app.allow_extras(false);

  replay_option->excludes(perturb_option);
  if (const auto status = parse_command_line(app, argc, argv)) return EndNow{*status};
  if (app.count("--seconds") > 0) options.seconds = seconds;
  if (json_option->count() > 0) options.json = json;
  if (html_option->count() > 0) options.html = html;
  if (junit_option->count() > 0) options.junit = junit;
  if (seed_option->count() > 0) options.seed = seed_of(seed);
  options.perturb = perturb_of(perturb).value_or(Perturb::mixed);
  options.schedule = schedule == "random"       ? ScheduleKind::random
                     : schedule == "exhaustive" ? ScheduleKind::exhaustive
                                                : ScheduleKind::looks_first;
  if (target_id_option->count() > 0) options.target_id = target_id;
  if (replay_option->count() > 0) {
    options.replay = replay;
    if (runs->count() == 0 && app.count("--seconds") == 0) options.runs = kReplayRuns;
  }
  return options;
}

std::variant<MergeOptions, EndNow> read_merge_options(int argc, char** argv) {
  MergeOptions options;
  std::string json;
  CLI::App app(
      "Merges the --json summaries of soaks of the same check against the same vesk, run anywhere, into one "
      "summary, as if one soak had made all their runs: the same text, and the same JSON with --json. Exit "
      "status: 0 when every run passed, nothing was left behind and no soak was interrupted, 1 otherwise, 2 for "
      "a refused command line "
      "or input, 3 when runs were forced and none staged the race.",
      "soak merge");
  std::vector<std::string> files;
  app.add_option("FILE", files, "The soaks' --json summaries, one or more")
      ->type_name("")
      ->required()
      ->check(existing_file());
  CLI::Option* json_option = app.add_option("--json", json, "Also write the merged summary as JSON to this file")
                                 ->type_name("OUT");
  std::string html;
  CLI::Option* html_option =
      app.add_option("--html", html,
                     "Also write the merged summary as one self-contained HTML page to this file, with the "
                     "timelines of the kept failures that can be read from here")
          ->type_name("OUT");
  std::string junit;
  CLI::Option* junit_option =
      app.add_option("--junit", junit,
                     "Also write the merged verdict as JUnit XML to this file, for CI: one testcase per soak "
                     "merged, failed when any of its runs failed, an <error> when it was interrupted or left "
                     "anything behind")
          ->type_name("OUT");
  app.allow_extras(false);
  if (const auto status = parse_command_line(app, argc, argv)) return EndNow{*status};
  options.files.assign(files.begin(), files.end());
  if (json_option->count() > 0) options.json = json;
  if (html_option->count() > 0) options.html = html;
  if (junit_option->count() > 0) options.junit = junit;
  return options;
}

bool is_target_id(std::string_view text) {
  return !text.empty() && text.size() <= kLongestTargetId && common::shown(text) == text;
}

// The switch has no default, so compilers that warn about unhandled enumerators can point here
// when a mode is added. The return after it serves only a value outside the enum.
const char* perturb_name(Perturb perturb) {
  switch (perturb) {
    case Perturb::none: return "none";
    case Perturb::contend: return "contend";
    case Perturb::mixed: return "mixed";
  }
  return "none";
}

// Inverts perturb_name by trying each mode, so the spellings live in one place; a new mode must
// also join this list to be found. The comparison is by content and exact: "Mixed" gives nullopt.
std::optional<Perturb> perturb_of(std::string_view name) {
  for (const Perturb perturb : {Perturb::none, Perturb::contend, Perturb::mixed}) {
    if (name == perturb_name(perturb)) return perturb;
  }
  return std::nullopt;
}

// Depends on the run's number alone, so the answer is the same whatever order parallel runs finish
// in. Counting from 1, mixed leaves run 1 plain and forces run 2, so 400 runs hold 200 forced
// ones, and a mixed soak of a single run forces none.
bool is_forced(Perturb perturb, int index) {
  switch (perturb) {
    case Perturb::none: return false;
    case Perturb::contend: return true;
    case Perturb::mixed: return index % 2 == 0;
  }
  return false;
}

}  // namespace shr::tools
