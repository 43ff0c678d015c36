// What one run of the check says about itself in the JSON report GoogleTest
// writes for it (--gtest_output=json:FILE, in GoogleTest 1.12's layout:
// testsuites[].testsuite[] holds the test cases, each with its properties as
// members and its failures in failures[].failure). Every property may be
// absent: a run that failed before its verdict records none, and a check
// built from another revision may record more or fewer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shr::tools {

struct RunReport {
  std::optional<std::string> delivered_on;
  // Every "ms_<name>" property whose value is a number, keyed by <name>: the
  // phases' durations and the delivery latency.
  std::map<std::string, double> ms;
  // The first line of the first failure's message; GoogleTest puts the
  // failure's location on a line of its own before it.
  std::optional<std::string> failure;
};

// Reads the report's first test case that records each item; a check table
// of one entry makes that the run's only test case. Throws
// std::runtime_error("report unreadable: <why>") for text that is not JSON
// or lacks the testsuites array.
RunReport parse_run_report(std::string_view json);

}  // namespace shr::tools
