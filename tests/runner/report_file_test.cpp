// The report file a passing run leaves, wherever --gtest_output points: in a
// directory, GoogleTest's report alone; through a symbolic link that does not
// lead to a file yet, the report where the link leads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;

using shr::runner_testing::filter;
using shr::runner_testing::run_fixture;
using shr::testing::ProgramRun;

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// GoogleTest names the report in a directory after the program.
const std::string kReportName = fs::path(FIXTURE_CHECKS_PATH).filename().string() + ".json";

TEST(RunnerReportFile, APassingRunLeavesOnlyGoogleTestsReportInAReportDirectory) {
  struct Case {
    std::string label;
    std::string directory;  // under the scratch directory
    bool exists;
  };
  for (const Case& c : {Case{"existing", "reports", true}, Case{"missing", "reports", false},
                        Case{"missing_with_parents", "a/b/reports", false}}) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir scratch("runner-report.");
    const fs::path directory = scratch.path() / c.directory;
    if (c.exists) fs::create_directories(directory);
    const ProgramRun run =
        run_fixture({filter("passes"), "--gtest_output=json:" + directory.string() + "/"});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(names_in(directory), std::set<std::string>{kReportName});
    EXPECT_TRUE(shr::common::read_file(directory / kReportName).ends_with("}\n"));
  }
}

// GoogleTest writes through the link, creating the file it leads to; the
// check must not refuse a report it could write.
TEST(RunnerReportFile, ALinkToAFileNotYetMadeTakesTheReport) {
  struct Case {
    std::string label;
    std::string target;  // as the link holds it, under the scratch directory's "out"
  };
  for (const Case& c : {Case{"absolute", ""}, Case{"relative", "out/report.json"}}) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir scratch("runner-report.");
    fs::create_directory(scratch.path() / "out");
    const fs::path target = scratch.path() / "out" / "report.json";
    const fs::path link = scratch.path() / "link.json";
    fs::create_symlink(c.target.empty() ? target : fs::path(c.target), link);
    ASSERT_FALSE(fs::exists(link)) << "the link leads to a file already";
    const ProgramRun run = run_fixture({filter("passes"), "--gtest_output=json:" + link.string()});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_TRUE(shr::common::read_file(target).ends_with("}\n"));
  }
}

// A link whose directory is missing cannot take a report: GoogleTest creates
// no directory a link leads into, and would abort after the run.
TEST(RunnerReportFile, ALinkIntoAMissingDirectoryIsRefusedBeforeTheRun) {
  const shr::common::TempDir scratch("runner-report.");
  const fs::path link = scratch.path() / "link.json";
  fs::create_symlink(scratch.path() / "missing" / "report.json", link);
  const ProgramRun run = run_fixture({filter("passes"), "--gtest_output=json:" + link.string()});
  EXPECT_EQ(run.status, 101) << run.report();
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot write '" + link.string() + "': No such file or directory"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "missing"));
}

}  // namespace
