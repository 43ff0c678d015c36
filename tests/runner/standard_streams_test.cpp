// A check program started with its standard streams closed, as some
// schedulers start programs (`prog >&- 2>&-`), runs as usual. What it reports
// goes nowhere, so the report file tells whether the check ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "support/run_program.hpp"

namespace {

using shr::testing::ProgramRun;

struct ClosedCase {
  std::string label;
  std::string redirections;  // as a shell writes them
  std::string check;
  int status;
  std::string in_report;
};

// The shell closes the descriptors, then becomes the check program.
ProgramRun run_with(const std::string& redirections, const std::vector<std::string>& args) {
  std::vector<std::string> shell_args = {"-c", "exec \"$0\" \"$@\" " + redirections,
                                         FIXTURE_CHECKS_PATH};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ProgramRun run = shr::testing::run_program("/bin/sh", shell_args);
  EXPECT_FALSE(run.timed_out);
  return run;
}

TEST(RunnerStandardStreams, ClosedStreamsChangeNothing) {
  const std::vector<ClosedCase> cases = {
      {"output_and_error_closed_pass", ">&- 2>&-", "prints_and_passes", 0, "\"failures\": 0"},
      {"output_and_error_closed_fail", ">&- 2>&-", "prints_and_fails", 101, "printed, then failed"},
      {"all_three_closed_pass", "<&- >&- 2>&-", "prints_and_passes", 0, "\"failures\": 0"},
      {"output_closed_fail", ">&-", "fails_with_message", 101, "the step broke"},
      {"error_closed_pass", "2>&-", "passes", 0, "\"failures\": 0"},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir dir("runner-streams.");
    const std::string report = (dir.path() / "report.json").string();
    const ProgramRun run =
        run_with(c.redirections, {"--gtest_filter=*." + c.check, "--gtest_output=json:" + report});
    EXPECT_EQ(run.status, c.status) << run.report();
    const std::string written = shr::common::read_file(report);
    EXPECT_NE(written.find("\"name\": \"" + c.check + "\""), std::string::npos) << written;
    EXPECT_NE(written.find(c.in_report), std::string::npos) << written;
  }
}

}  // namespace
