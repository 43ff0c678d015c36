// The check table: what a check program hands to the runner, once, whole.
#pragma once

#include <string_view>

namespace shr::runner {

// The runner's category for a check; it becomes the check's suite name.
enum class CheckKind { unit, integration };

// Whether a check is expected to fail. With `yes`, the check passes only when
// it raises a failure whose message contains `expected_message` (when given).
enum class ShouldFail { no, yes };

// A check function takes nothing, returns nothing, and fails by raising a
// Failure (runner/failure.hpp).
using CheckFunction = void (*)();

struct CheckDescriptor {
  std::string_view name;
  std::string_view source_file;
  unsigned start_line = 0;
  unsigned start_column = 0;
  unsigned end_line = 0;
  unsigned end_column = 0;
  bool ignored = false;
  std::string_view ignore_message;  // empty: none
  ShouldFail should_fail = ShouldFail::no;
  std::string_view expected_message;  // for ShouldFail::yes; empty: any message
  CheckKind kind = CheckKind::integration;
  CheckFunction run = nullptr;
};

}  // namespace shr::runner
