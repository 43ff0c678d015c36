#include "floor/run_floor_options.hpp"

#include "command_line.hpp"

namespace shr::tools {

std::variant<RunFloorOptions, EndNow> read_run_floor_options(int argc, char** argv,
                                                             const std::string& default_check) {
  RunFloorOptions options;
  // Set before the options are registered: capture_default_str() copies the value held at that
  // moment into the help text, so a later assignment would not show there.
  options.check = default_check;
  CLI::App app(
      "Times whole runs of the race check against as many runs of a plain 550 ms sleep, and "
      "prints both medians, their ratio and the check's CPU time. Exit status: 0 when every run "
      "of the check passed, 1 otherwise, 2 for a refused command line.",
      "run_floor");
  app.add_option("--runs", options.runs, "How many runs of each to time (greater than 0)")
      ->type_name("N")
      ->check(positive())
      ->capture_default_str();
  app.add_option("--check", options.check, "The check program to time")
      ->type_name("PATH")
      ->check(existing_file())
      ->capture_default_str();
  if (const auto status = parse_command_line(app, argc, argv)) return EndNow{*status};
  return options;
}

}  // namespace shr::tools
