// Validation of the command line, which belongs to GoogleTest: the runner adds
// no option of its own, but refuses, before anything runs, what GoogleTest
// would silently ignore, misread or die of. A command line the runner passes
// on can only end in a verdict.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shr::runner {

// What the value of an accepted flag must be. GoogleTest itself takes almost
// anything: "--gtest_shuffle=no" as true, "--gtest_repeat=abc" as a warning
// and no run, "--gtest_output=bogus" as a warning and no report.
enum class FlagValue {
  boolean,           // none (true), or 0, 1, true, false (any case)
  repeat_count,      // a whole number other than 0; negative: until stopped
  random_seed,       // a whole number from 0 to 99999
  stack_depth,       // a whole number from 0 to 100
  pattern,           // a non-empty list of patterns
  report,            // xml or json, optionally ":PATH", that can be written
  color,             // yes, true, t, 1, no, false, f, 0, auto (any case)
  death_test_style,  // fast or threadsafe
};

// Where --help lists an accepted flag.
enum class FlagGroup {
  select,     // which checks run
  repeat,     // how often they run and when the run stops
  output,     // how the report on standard output looks
  report,     // the report file
  no_effect,  // accepted, as GoogleTest has it, but changes nothing here
};

struct AcceptedFlag {
  std::string_view name;  // without "--gtest_"
  FlagValue value;
  FlagGroup group;
  std::string_view effect;  // what it does in this runner, for --help
};

struct WithheldFlag {
  std::string_view name;    // without "--gtest_"
  std::string_view reason;  // why the runner refuses it whatever its value
};

// The flags of the GoogleTest release this project builds against (1.12) that
// the runner passes on once their value is checked.
std::span<const AcceptedFlag> accepted_google_test_flags();

// Flags of that release that the runner refuses whatever their value, because
// they could end a run without a verdict.
std::span<const WithheldFlag> withheld_google_test_flags();

// The error line (without its newline) for the first argument after the
// program name that the runner refuses, or nothing when it accepts them all:
//   error: unrecognized argument '<arg>' (see --help)
//   error: --gtest_<name> is not supported: <reason> (see --help)
//   error: invalid value for --gtest_<name>: '<value>', <why> (see --help)
//   error: invalid value for --gtest_<name>: none given, <why> (see --help)
// where <why> is "expected ..." or, for --gtest_output, what report_problem
// says. GoogleTest itself prints its help for an unknown flag of its own and
// ignores stray arguments; both are mistakes a user wants to hear about.
std::optional<std::string> refusal(const std::vector<std::string>& args);

// The report the command line asks for: the value of its last --gtest_output,
// which is the one GoogleTest takes; nothing when none asks for one.
std::optional<std::string> asked_report(const std::vector<std::string>& args);

// The value an accepted flag takes, as --help shows it after the flag's name:
// "=N", "=PATTERNS", "=yes|true|t|1|no|false|f|0|auto", ...; empty for a
// boolean, which needs none.
std::string value_syntax(FlagValue kind);

// "--help", and the spellings people try for it: "-h", "-?", "/?" and
// "--gtest_help". GoogleTest itself knows "--help" only.
bool is_help_request(const std::string& arg);

}  // namespace shr::runner
