#include "runner/command_line.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace shr::runner {
namespace {

// The flags of the GoogleTest release this project builds against (1.12).
constexpr std::array<std::string_view, 22> kGoogleTestFlags = {
    "also_run_disabled_tests", "break_on_failure", "catch_exceptions",
    "color", "death_test_style", "death_test_use_fork",
    "fail_fast", "filter", "flagfile",
    "internal_run_death_test", "list_tests", "output",
    "brief", "print_time", "print_utf8",
    "random_seed", "repeat", "recreate_environments_when_repeating",
    "shuffle", "stack_trace_depth", "stream_result_to",
    "throw_on_failure",
};

bool is_google_test_flag(std::string_view arg) {
  constexpr std::string_view prefix = "--gtest_";
  if (!arg.starts_with(prefix)) return false;
  arg.remove_prefix(prefix.size());
  const std::string_view name = arg.substr(0, arg.find('='));
  return std::find(kGoogleTestFlags.begin(), kGoogleTestFlags.end(), name) !=
         kGoogleTestFlags.end();
}

}  // namespace

bool is_help_request(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "-?" || arg == "--gtest_help";
}

std::optional<std::string> first_unknown_argument(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (!is_help_request(arg) && !is_google_test_flag(arg)) return arg;
  }
  return std::nullopt;
}

}  // namespace shr::runner
