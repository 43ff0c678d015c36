// Where GoogleTest writes the XML or JSON report that --gtest_output (or
// GTEST_OUTPUT) asks for, and whether it will manage to. GoogleTest opens the
// report only after the checks ran, and aborts the program when it cannot: a
// run that should pass would end in SIGABRT. The runner asks first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shr::runner {

// The report a --gtest_output value names, as GoogleTest reads it.
struct ReportRequest {
  std::string format;  // "xml" or "json"
  // "test_detail.<format>" for the format alone; a path ending in '/' is a
  // directory, in which GoogleTest names the report itself.
  std::string path;
};

// Nothing when the value is no format, optionally followed by :PATH.
std::optional<ReportRequest> report_request(std::string_view value);

// Nothing when GoogleTest will write the report that `value` names, else why
// not:
//   "expected xml or json, optionally followed by :PATH"
//   "cannot write '<path>': <the system's description>"
// As GoogleTest reads it: "xml" alone is test_detail.xml in the working
// directory; a PATH ending in '/' is a directory GoogleTest creates (with its
// parents) and puts a report of its own name in; any other PATH is the report
// file, whose missing parent directories GoogleTest creates. This finds out by
// doing the same: it creates the missing directories, and opens the report
// file for writing without truncating it (a file it had to create, or a probe
// file in a report directory, is removed again). Relative paths are taken from
// the working directory, as GoogleTest takes them.
// A path that names something other than a regular file (a FIFO, a device)
// is refused: "cannot write '<path>': not a regular file (a FIFO)".
std::optional<std::string> report_problem(std::string_view value);

}  // namespace shr::runner
