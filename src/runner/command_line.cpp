#include "runner/command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include "runner/report_destination.hpp"

namespace shr::runner {
namespace {

constexpr auto kAcceptedFlags = std::to_array<AcceptedFlag>({
    {"also_run_disabled_tests", FlagValue::boolean},
    {"break_on_failure", FlagValue::boolean},
    {"brief", FlagValue::boolean},
    {"catch_exceptions", FlagValue::boolean},
    {"color", FlagValue::color},
    {"death_test_style", FlagValue::death_test_style},
    {"death_test_use_fork", FlagValue::boolean},
    {"fail_fast", FlagValue::boolean},
    {"filter", FlagValue::pattern},
    {"list_tests", FlagValue::boolean},
    {"output", FlagValue::report},
    {"print_time", FlagValue::boolean},
    {"print_utf8", FlagValue::boolean},
    {"random_seed", FlagValue::random_seed},
    {"recreate_environments_when_repeating", FlagValue::boolean},
    {"repeat", FlagValue::repeat_count},
    {"shuffle", FlagValue::boolean},
    {"stack_trace_depth", FlagValue::stack_depth},
    {"throw_on_failure", FlagValue::boolean},
});

constexpr auto kWithheldFlags = std::to_array<WithheldFlag>({
    {"flagfile",
     "flags read from a file would bypass the runner's validation; give them on the command line"},
    {"stream_result_to", "a lost connection would end the run without a verdict"},
});

constexpr std::string_view kFlagPrefix = "--gtest_";

// A "--gtest_<name>[=<value>]" argument taken apart.
struct FlagArgument {
  std::string_view name;
  std::optional<std::string_view> value;
};

std::optional<FlagArgument> as_flag(std::string_view arg) {
  if (!arg.starts_with(kFlagPrefix)) return std::nullopt;
  arg.remove_prefix(kFlagPrefix.size());
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return FlagArgument{arg, std::nullopt};
  return FlagArgument{arg.substr(0, equals), arg.substr(equals + 1)};
}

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
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

bool is_whole_number(std::string_view text, std::int32_t low, std::int32_t high) {
  const auto number = whole_number(text);
  return number && *number >= low && *number <= high;
}

std::string_view expectation(FlagValue kind) {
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
      return "expected yes, no or auto";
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
      return is_one_of(value, {"yes", "no", "auto", "true", "false", "t", "f", "1", "0"});
    case FlagValue::death_test_style:
      return value == "fast" || value == "threadsafe";
  }
  return false;
}

// Why the value is refused ("'<value>', <why>" or "none given, <why>"), or nothing.
std::optional<std::string> value_problem(FlagValue kind, std::optional<std::string_view> value) {
  if (!value) {
    if (kind == FlagValue::boolean) return std::nullopt;
    return "none given, " + std::string(expectation(kind));
  }
  const std::string shown = "'" + std::string(*value) + "', ";
  if (!is_well_formed(kind, *value)) return shown + std::string(expectation(kind));
  if (kind == FlagValue::report) {
    if (const auto problem = report_problem(*value)) return shown + *problem;
  }
  return std::nullopt;
}

template <typename Flag>
const Flag* find_flag(std::span<const Flag> flags, std::string_view name) {
  const auto found = std::ranges::find(flags, name, &Flag::name);
  return found == flags.end() ? nullptr : &*found;
}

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

std::span<const AcceptedFlag> accepted_google_test_flags() { return kAcceptedFlags; }

std::span<const WithheldFlag> withheld_google_test_flags() { return kWithheldFlags; }

bool is_help_request(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "--gtest_help";
}

std::optional<std::string> refusal(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (is_help_request(arg)) continue;
    if (auto refused = refusal_of(arg)) return refused;
  }
  return std::nullopt;
}

}  // namespace shr::runner
