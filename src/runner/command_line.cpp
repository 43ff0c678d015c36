/*
 * Decides whether command-line arguments may be used and words the refusal when not. refusal goes
 * through the arguments in order and stops at the first bad one: as_flag splits it, the name is
 * looked up among the withheld and then the accepted flags, and the value is checked by the
 * accepted entry's FlagValue. That same kind picks the rule, the refusal's wording and the syntax
 * text, so their switches have to agree. Nothing is stored between calls; asked_report reads the
 * arguments again for the report value.
 */
#include "runner/command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "runner/report_destination.hpp"

namespace shr::runner {
namespace {

// In the order --help lists them within each group.
constexpr auto kAcceptedFlags = std::to_array<AcceptedFlag>({
    {"filter", FlagValue::pattern, FlagGroup::select,
     "Run only the checks whose full name (suite.name) matches one of the patterns: '*' "
     "matches any text, '?' any one character, ':' separates patterns, and the patterns after "
     "a '-' exclude."},
    {"list_tests", FlagValue::boolean, FlagGroup::select,
     "List the checks' names and run none."},
    {"also_run_disabled_tests", FlagValue::boolean, FlagGroup::select,
     "Run the ignored checks (listed as DISABLED_) too."},
    {"repeat", FlagValue::repeat_count, FlagGroup::repeat,
     "Run the selected checks N times; a negative N repeats until the run is stopped. A "
     "repeated run ends with a tally line: repetitions run and how many failed."},
    {"fail_fast", FlagValue::boolean, FlagGroup::repeat,
     "Stop at the first failure: the checks after it are skipped and no repetition starts "
     "after it; the status is 101."},
    {"break_on_failure", FlagValue::boolean, FlagGroup::repeat,
     "The same as --gtest_fail_fast here: no debugger trap."},
    {"throw_on_failure", FlagValue::boolean, FlagGroup::repeat,
     "The same as --gtest_fail_fast here: no exception leaves the program."},
    {"shuffle", FlagValue::boolean, FlagGroup::repeat,
     "Run the selected checks in a random order, drawn anew for each repetition."},
    {"random_seed", FlagValue::random_seed, FlagGroup::repeat,
     "The seed of --gtest_shuffle's order, 0 to 99999; 0 (the default) takes one from the "
     "clock."},
    {"brief", FlagValue::boolean, FlagGroup::output,
     "Print only failures and the summary. On by default here, so a passing run is quiet; "
     "--gtest_brief=0 prints every check's start and end."},
    {"color", FlagValue::color, FlagGroup::output,
     "Colour the report: always with yes, true, t or 1; never with no, false, f or 0; with auto "
     "(the default) when standard output is a terminal. Each word is taken in any case, as "
     "GoogleTest takes it."},
    {"print_time", FlagValue::boolean, FlagGroup::output,
     "Print how long each check took (on by default); --gtest_print_time=0 leaves the times "
     "out."},
    {"output", FlagValue::report, FlagGroup::report,
     "Also write a JUnit-style XML or a JSON report, with the properties each check records. "
     "Without PATH it is test_detail.xml or test_detail.json in the working directory; a PATH "
     "ending in '/' is a directory for a report named after the program. A report that cannot "
     "be written is refused before anything runs. A repeated run's report holds its last "
     "repetition, or the one it stopped at."},
    {"catch_exceptions", FlagValue::boolean, FlagGroup::no_effect,
     "An exception from a check is always its failure."},
    {"print_utf8", FlagValue::boolean, FlagGroup::no_effect,
     "Failure messages are printed as the check wrote them."},
    {"stack_trace_depth", FlagValue::stack_depth, FlagGroup::no_effect,
     "This build of GoogleTest prints no stack traces."},
    {"recreate_environments_when_repeating", FlagValue::boolean, FlagGroup::no_effect,
     "The runner sets up no global test environment."},
    {"death_test_style", FlagValue::death_test_style, FlagGroup::no_effect,
     "Checks have no death tests."},
    {"death_test_use_fork", FlagValue::boolean, FlagGroup::no_effect,
     "Checks have no death tests."},
});

// The words GoogleTest takes for --gtest_color (in any case): those that turn
// colour on, those that turn it off, and auto. The check of a value, its
// refusal and --help are all made from this list.
constexpr auto kColorWords = std::to_array<std::string_view>(
    {"yes", "true", "t", "1", "no", "false", "f", "0", "auto"});

// Looked up before the accepted flags, so that the refusal gives the entry's reason instead of a
// plain "unrecognized argument".
constexpr auto kWithheldFlags = std::to_array<WithheldFlag>({
    {"flagfile",
     "flags read from a file would bypass the runner's validation; give them on the command line"},
    {"stream_result_to", "a lost connection would end the run without a verdict"},
});

constexpr std::string_view kFlagPrefix = "--gtest_";

// A "--gtest_<name>[=<value>]" argument taken apart.
struct FlagArgument {
  // Both views point into the argument's text, so a FlagArgument must not outlive it.
  std::string_view name;
  // Holds nothing when there is no '=' at all; "--gtest_brief=" gives an empty text instead, and
  // value_problem treats the two differently.
  std::optional<std::string_view> value;
};

std::optional<FlagArgument> as_flag(std::string_view arg) {
  if (!arg.starts_with(kFlagPrefix)) return std::nullopt;
  arg.remove_prefix(kFlagPrefix.size());
  // Only the first '=' splits, so a value may hold more: "--gtest_filter=A=B" gives the name
  // "filter" and the value "A=B".
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return FlagArgument{arg, std::nullopt};
  return FlagArgument{arg.substr(0, equals), arg.substr(equals + 1)};
}

// Folds ASCII letters only, whatever the locale; texts of different lengths are unequal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> choices) {
  return std::ranges::any_of(
      choices, [value](std::string_view choice) { return equals_ignoring_case(value, choice); });
}

// The text as a whole number, when all of it is one and it fits GoogleTest's
// 32 bits.
std::optional<std::int32_t> whole_number(std::string_view text) {
  std::int32_t number = 0;
  // from_chars skips no blanks and takes no '+', so " 5" and "+5" are errors, as is 3000000000,
  // which overflows. "5x" parses as 5 but leaves end short of the text's end, which the next test
  // refuses.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

bool is_whole_number(std::string_view text, std::int32_t low, std::int32_t high) {
  const auto number = whole_number(text);
  return number && *number >= low && *number <= high;
}

// "a, b or c"; with `separator` "|": "a|b|c".
std::string listed(std::span<const std::string_view> words, std::string_view separator = ", ") {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The last word is joined by " or " only with the default separator: yes, no and auto give
    // "yes, no or auto", while "|" gives "yes|no|auto". A single word gets no separator.
    if (i > 0) text += separator == ", " && i + 1 == words.size() ? " or " : separator;
    text += words[i];
  }
  return text;
}

// A new FlagValue needs a case here, in is_well_formed and in value_syntax. The switches have no
// default label, so a compiler that warns about unhandled enumerators can point out a missed one;
// the return after the switch covers a value that matches no case.
std::string expectation(FlagValue kind) {
  switch (kind) {
    case FlagValue::boolean:
      return "expected 0, 1, true or false";
    case FlagValue::repeat_count:
      return "expected a whole number other than 0";
    case FlagValue::random_seed:
      return "expected a whole number from 0 to 99999";
    case FlagValue::stack_depth:
      return "expected a whole number from 0 to 100";
    case FlagValue::pattern:
      return "expected a non-empty list of patterns";
    case FlagValue::report:
      return "expected xml or json, optionally followed by :PATH";
    case FlagValue::color:
      return "expected " + listed(kColorWords);
    case FlagValue::death_test_style:
      return "expected fast or threadsafe";
  }
  return "expected a valid value";
}

bool is_well_formed(FlagValue kind, std::string_view value) {
  switch (kind) {
    case FlagValue::boolean:
      return is_one_of(value, {"0", "1", "true", "false"});
    case FlagValue::repeat_count:
      // Text that is no number becomes 0 and so is refused along with a real 0; "-1" passes, as
      // negative counts are accepted.
      return whole_number(value).value_or(0) != 0;
    case FlagValue::random_seed:
      return is_whole_number(value, 0, 99999);
    case FlagValue::stack_depth:
      return is_whole_number(value, 0, 100);
    case FlagValue::pattern:
      return !value.empty();
    case FlagValue::report:
      return true;  // report_problem says more
    case FlagValue::color:
      return std::ranges::any_of(kColorWords, [value](std::string_view word) {
        return equals_ignoring_case(value, word);
      });
    case FlagValue::death_test_style:
      // Compared exactly, unlike booleans and colours: "Fast" is refused.
      return value == "fast" || value == "threadsafe";
  }
  return false;
}

// Why the value is refused ("'<value>', <why>" or "none given, <why>"), or nothing.
std::optional<std::string> value_problem(FlagValue kind, std::optional<std::string_view> value) {
  if (!value) {
    // A bare "--gtest_shuffle" is a complete boolean flag; the other kinds need a value.
    // "--gtest_shuffle=" does have one, the empty text, and is refused below.
    if (kind == FlagValue::boolean) return std::nullopt;
    return "none given, " + expectation(kind);
  }
  const std::string shown = "'" + std::string(*value) + "', ";
  if (!is_well_formed(kind, *value)) return shown + expectation(kind);
  if (kind == FlagValue::report) {
    if (const auto problem = report_problem(*value)) return shown + *problem;
  }
  return std::nullopt;
}

// Searches by the member that both table types call name. The pointer leads into the table behind
// the span, so it stays valid as long as that table does; null means no such flag.
template <typename Flag>
const Flag* find_flag(std::span<const Flag> flags, std::string_view name) {
  const auto found = std::ranges::find(flags, name, &Flag::name);
  return found == flags.end() ? nullptr : &*found;
}

// Why one argument is refused, as a full error line, or nothing. With "--gtest_repeat=0", as_flag
// gives "repeat" and "0", the name is found among the accepted flags, and the result is "error:
// invalid value for --gtest_repeat: '0', expected a whole number other than 0 (see --help)".
std::optional<std::string> refusal_of(const std::string& arg) {
  const std::string unrecognized = "error: unrecognized argument '" + arg + "' (see --help)";
  const auto flag = as_flag(arg);
  if (!flag) return unrecognized;
  const std::string option = std::string(kFlagPrefix) + std::string(flag->name);
  if (const auto* withheld = find_flag(withheld_google_test_flags(), flag->name)) {
    return "error: " + option + " is not supported: " + std::string(withheld->reason) +
           " (see --help)";
  }
  const auto* accepted = find_flag(accepted_google_test_flags(), flag->name);
  if (accepted == nullptr) return unrecognized;
  if (const auto problem = value_problem(accepted->value, flag->value)) {
    return "error: invalid value for " + option + ": " + *problem + " (see --help)";
  }
  return std::nullopt;
}

}  // namespace

// A boolean shows no value, since the bare flag is enough. The colour words come from kColorWords,
// giving "=yes|true|t|1|no|false|f|0|auto".
std::string value_syntax(FlagValue kind) {
  switch (kind) {
    case FlagValue::boolean:
      return "";
    case FlagValue::repeat_count:
    case FlagValue::random_seed:
    case FlagValue::stack_depth:
      return "=N";
    case FlagValue::pattern:
      return "=PATTERNS[-PATTERNS]";
    case FlagValue::report:
      return "=xml[:PATH]|json[:PATH]";
    case FlagValue::color:
      return "=" + listed(kColorWords, "|");
    case FlagValue::death_test_style:
      return "=fast|threadsafe";
  }
  return "=VALUE";
}

// The tables have static storage, so the spans returned here and below stay valid for the whole
// run.
std::span<const AcceptedFlag> accepted_google_test_flags() { return kAcceptedFlags; }

std::span<const WithheldFlag> withheld_google_test_flags() { return kWithheldFlags; }

// Matches the whole argument, case included: "--help=1" is no help request, and refusal rejects it
// as unrecognized.
bool is_help_request(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?" || arg == "--gtest_help";
}

std::optional<std::string> asked_report(const std::vector<std::string>& args) {
  std::optional<std::string> report;
  for (const std::string& arg : args) {
    const auto flag = as_flag(arg);
    // There is no early exit, so a later --gtest_output replaces an earlier one. One without a
    // value is passed over, and the value is not checked here; refusal does that.
    if (flag && flag->name == "output" && flag->value) report = std::string(*flag->value);
  }
  return report;
}

std::optional<std::string> refusal(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // Without this skip the help spellings would be refused, as neither table lists them.
    if (is_help_request(arg)) continue;
    if (auto refused = refusal_of(arg)) return refused;
  }
  return std::nullopt;
}

}  // namespace shr::runner
