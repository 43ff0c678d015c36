// What one run of the check says about itself in the JSON report GoogleTest
// writes for it (--gtest_output=json:FILE, in GoogleTest 1.12's layout:
// testsuites[].testsuite[] holds the test cases, each with its properties as
// members and its failures in failures[].failure). Every property may be
// absent: a run that failed before its verdict records none, and a check
// built from another revision may record more or fewer.
#pragma once

#include <cstddef>
#include <filesystem>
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

// The most of a run's report the soak reads: a check's report is a few KiB,
// a failing one's a few hundred at most, since the check bounds what it
// shows of the target's outputs. A larger file is not read, so that neither
// the soak's memory nor a kept run-N.json grows with it.
inline constexpr std::size_t kLargestRunReport = 8 << 20;

// The member that stands in for a report too large to read.
inline constexpr std::string_view kReportLeftOut = "report_left_out";

// The text of a run's report file, nullopt when it cannot be read (the run
// wrote none). In place of a file larger than kLargestRunReport stands a
// JSON object that says so, {"report_left_out": "<size> bytes, more than the
// 8388608 bytes a run's report may hold"}, so that the run's record and its
// kept run-N.json name the size.
std::optional<std::string> read_run_report(const std::filesystem::path& file);

// Reads the report's first test case that records each item; a check table
// of one entry makes that the run's only test case. Throws
// std::runtime_error("report unreadable: <why>") for text that is not JSON
// or lacks the testsuites array, and for the stand-in of a report too large
// to read, with <why> its text.
RunReport parse_run_report(std::string_view json);

}  // namespace shr::tools
