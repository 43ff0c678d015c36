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
  // directory, in which the report is named after the program
  // (report_file_in).
  std::string path;
};

// Nothing when the value is no format, optionally followed by :PATH.
std::optional<ReportRequest> report_request(std::string_view value);

// The file a report into `directory` (a PATH ending in '/') goes to, named as
// GoogleTest 1.12 names it once it has read the command line: the name of
// `program` (argv[0] as GoogleTest is given it) without its directory, then
// ".<format>"; while that name is taken by anything stat finds (a file, a
// directory, a link that leads somewhere), "_1", "_2", ... before the
// ".<format>". A name taken later during the run is written over, as
// GoogleTest would.
std::string report_file_in(std::string_view directory, std::string_view program,
                           std::string_view format);

// Nothing when GoogleTest will write the report that `value` names, else why
// not:
//   "expected xml or json, optionally followed by :PATH"
//   "cannot write '<path>': <the system's description>"
// As GoogleTest reads it: "xml" alone is test_detail.xml in the working
// directory; a PATH ending in '/' is a directory GoogleTest creates (with its
// parents) and puts a report named after the program in; any other PATH is the report
// file, whose missing parent directories GoogleTest creates. This finds out by
// doing the same: it creates the missing directories, and opens the report
// file for writing without truncating it (a file it had to create, or a probe
// file in a report directory, is removed again). Relative paths are taken from
// the working directory, as GoogleTest takes them.
// A path that names something other than a regular file (a FIFO, a device)
// is refused: "cannot write '<path>': not a regular file (a FIFO)".
std::optional<std::string> report_problem(std::string_view value);

}  // namespace shr::runner
