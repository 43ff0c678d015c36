/*
 * Turns the soak's command line into a filled SoakOptions, or into an EndNow with the exit status
 * when the program should end at once. Most options are bound straight to the fields of one local
 * SoakOptions, so a field's value before parsing is the default that stays when the option is
 * absent. Two options go through plain locals instead and are copied over after parsing, only when
 * they were given.
 */
#include "soak_options.hpp"

#include "command_line.hpp"

namespace shr::tools {
namespace {

// Longer than any soak (some 31 years), and short enough that a time in
// nanoseconds cannot overflow.
constexpr long long kLongestSeconds = 1'000'000'000;

}  // namespace

std::variant<SoakOptions, EndNow> read_soak_options(int argc, char** argv,
                                                    const std::string& default_check) {
  SoakOptions options;
  // Must be set before --check is declared below, since capture_default_str takes the value it
  // finds at that moment for the help text.
  options.check = default_check;
  double seconds = 0;
  std::string json;

  CLI::App app(
      "Runs the race check many times, several copies at once, to hunt rare races. Each copy "
      "gets the soak's scratch directory as TMPDIR and writes a JSON report, from which the "
      "summary at the end is made. Exit status: 0 when every run passed and nothing was left "
      "behind, 1 otherwise, 2 for a refused command line; interrupted, it ends by the signal.",
      "soak");
  // The handle is kept so that --seconds can exclude it: giving both is refused, in either order.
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
  app.add_option("--keep", options.keep, "Where failing runs' output and reports are kept")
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
  app.add_flag("--stop-on-failure", options.stop_on_failure,
               "Start no run after the first failure; runs going then finish and are counted");
  // The check's exit status alone decides a run; arguments meant for it
  // cannot pass through the soak unnoticed.
  app.allow_extras(false);

  // A status here means parsing has settled how the program ends, so the half-filled options are
  // dropped.
  if (const auto status = parse_command_line(app, argc, argv)) return EndNow{*status};
  // Asked by count, not by value, so that the 0 that seconds starts with never passes for a time
  // limit.
  if (app.count("--seconds") > 0) options.seconds = seconds;
  if (json_option->count() > 0) options.json = json;
  return options;
}

}  // namespace shr::tools
