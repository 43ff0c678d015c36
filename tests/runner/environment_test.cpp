// GoogleTest's environment variables, seen from outside: none of them changes
// which checks run, how often, or how the run ends; those that only change
// how the run looks keep working.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "fixture.hpp"

namespace {

using shr::runner_testing::count_of;
using shr::runner_testing::Environment;
using shr::runner_testing::run_fixture;
using shr::testing::ProgramRun;

// Runs the fixture program as a child with GoogleTest or Bazel variables set, and judges it by
// exit status, printed text and report files. A table pairs a label with the variables to set.
// Each entry, and one more that joins them all, goes through the same two parameterized tests, one
// on a failing check and one on a passing check. The remaining tests cover what the table cannot:
// a run with no filter flag, the brief setting, and where reports go or what is said when they
// cannot be written.
struct EnvironmentCase {
  std::string label;
  Environment env;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EnvironmentCase. A failure then shows the label instead of a dump of the parameter.
void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.label; }

// Values are picked so that a variable taking effect would show. With 2 shards and index 1, the
// single selected check is number 0 and belongs to shard 0, so nothing would run here. Paths below
// /dev/null can never be created, even by root, because /dev/null is not a directory.
const std::vector<EnvironmentCase> kDecidingVariables = {
    {"filter", {{"GTEST_FILTER", "nothing"}}},
    {"bazel_filter", {{"TESTBRIDGE_TEST_ONLY", "nothing"}}},
    {"shard_elsewhere", {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}}},
    {"shard_out_of_range", {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "5"}}},
    {"shard_index_garbage", {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "x"}}},
    {"shard_status_unwritable", {{"GTEST_SHARD_STATUS_FILE", "/dev/null/status"}}},
    {"repeat_zero", {{"GTEST_REPEAT", "0"}}},
    {"repeat_twice", {{"GTEST_REPEAT", "2"}}},
    {"repeat_garbage", {{"GTEST_REPEAT", "abc"}}},
    {"break_on_failure", {{"GTEST_BREAK_ON_FAILURE", "1"}}},
    {"throw_on_failure", {{"GTEST_THROW_ON_FAILURE", "1"}}},
    {"catch_exceptions_off", {{"GTEST_CATCH_EXCEPTIONS", "0"}}},
    {"fail_fast", {{"GTEST_FAIL_FAST", "1"}}},
    {"bazel_fail_fast", {{"TESTBRIDGE_TEST_RUNNER_FAIL_FAST", "1"}}},
    {"also_run_disabled", {{"GTEST_ALSO_RUN_DISABLED_TESTS", "1"}}},
    {"list_tests", {{"GTEST_LIST_TESTS", "1"}}},
    {"shuffle", {{"GTEST_SHUFFLE", "1"}, {"GTEST_RANDOM_SEED", "7"}}},
    {"flagfile", {{"GTEST_FLAGFILE", "/dev/null/flags"}}},
    {"stream_result_to", {{"GTEST_STREAM_RESULT_TO", "localhost:1"}}},
    {"death_tests",
     {{"GTEST_DEATH_TEST_STYLE", "bogus"},
      {"GTEST_DEATH_TEST_USE_FORK", "1"},
      {"GTEST_INTERNAL_RUN_DEATH_TEST", "x|1|0"}}},
    {"recreate_environments", {{"GTEST_RECREATE_ENVIRONMENTS_WHEN_REPEATING", "1"}}},
    {"install_failure_signal_handler", {{"GTEST_INSTALL_FAILURE_SIGNAL_HANDLER", "1"}}},
    {"report_unwritable", {{"GTEST_OUTPUT", "xml:/dev/null/report.xml"}}},
    {"report_malformed", {{"GTEST_OUTPUT", "bogus"}}},
    {"bazel_report_unwritable", {{"XML_OUTPUT_FILE", "/dev/null/report.xml"}}},
    {"premature_exit_file_unwritable", {{"TEST_PREMATURE_EXIT_FILE", "/dev/null/premature"}}},
    {"output_looks",
     {{"GTEST_COLOR", "yes"},
      {"GTEST_PRINT_TIME", "0"},
      {"GTEST_PRINT_UTF8", "0"},
      {"GTEST_STACK_TRACE_DEPTH", "abc"},
      {"GTEST_BRIEF", "1"}}},
};

// Pairs are joined in table order and repeated names are kept: GTEST_REPEAT is in the list three
// times, as 0, 2 and abc. The tests must therefore hold whichever value the child ends up with.
Environment all_at_once() {
  Environment env;
  for (const EnvironmentCase& c : kDecidingVariables)
    env.insert(env.end(), c.env.begin(), c.env.end());
  return env;
}

std::vector<EnvironmentCase> every_case() {
  std::vector<EnvironmentCase> cases = kDecidingVariables;
  // Built from the table and not from the copy, so a new table row is tested alone and in the
  // joined case without further edits.
  cases.push_back({"all_at_once", all_at_once()});
  return cases;
}

class RunnerEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// The ignored check is selected too: GoogleTest would run it, and fail, when
// told to run disabled tests. Exactly one check must run, once.
std::vector<std::string> selecting(const std::string& name) {
  // For "passes" the filter is *.passes:*.DISABLED_ignored_check, where the colon separates two
  // patterns. Brief mode is turned off on the command line because the tests count the RUN lines
  // that it would hide.
  return {"--gtest_brief=0", "--gtest_filter=*." + name + ":*.DISABLED_ignored_check"};
}

TEST_P(RunnerEnvironment, FailingCheckStillFails) {
  const ProgramRun run = run_fixture(selecting("fails_with_message"), GetParam().env);
  EXPECT_EQ(run.status, 101) << run.report();
  // The count catches what the status cannot: a repeat of 2 would give two RUN lines with the same
  // status 101.
  EXPECT_EQ(count_of(run.out, "[ RUN      ]"), 1u) << run.report();
  EXPECT_NE(run.out.find("integration.fails_with_message"), std::string::npos) << run.report();
  EXPECT_NE(run.out.find("the step broke"), std::string::npos) << run.report();
}

TEST_P(RunnerEnvironment, PassingCheckStillPasses) {
  const ProgramRun run = run_fixture(selecting("passes"), GetParam().env);
  // A run that selects nothing also ends with 0, so the count and the name below are needed to
  // show that the check ran.
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_EQ(count_of(run.out, "[ RUN      ]"), 1u) << run.report();
  EXPECT_NE(run.out.find("integration.passes"), std::string::npos) << run.report();
  // The ignored check prints this text before it fails, so its absence shows that the body was not
  // entered.
  EXPECT_EQ(run.out.find("ignored-check-ran"), std::string::npos) << run.report();
}

INSTANTIATE_TEST_SUITE_P(Variables, RunnerEnvironment, ::testing::ValuesIn(every_case()),
                         [](const ::testing::TestParamInfo<EnvironmentCase>& param) {
                           // The label becomes the end of the test's name, as in
                           // Variables/RunnerEnvironment.PassingCheckStillPasses/repeat_twice.
                           // GoogleTest requires it to be unique, with only letters, digits and
                           // underscores.
                           return param.param.label;
                         });

// With no filter on the command line, GoogleTest would take its filter from
// these variables.
TEST(RunnerFilterVariables, WithoutACommandLineFilterEveryCheckRuns) {
  // The baseline gives the number of RUN lines to expect, so adding a check to the fixture needs
  // no change here. Its status is 101 because the full table holds failing checks.
  const ProgramRun plain = run_fixture({"--gtest_brief=0"});
  EXPECT_EQ(plain.status, 101);
  for (const std::string variable : {"GTEST_FILTER", "TESTBRIDGE_TEST_ONLY"}) {
    SCOPED_TRACE(variable);
    // Were the variable obeyed, only the passing check would run, giving one RUN line and status
    // 0.
    const ProgramRun run = run_fixture({"--gtest_brief=0"}, {{variable, "*.passes"}});
    EXPECT_EQ(run.status, 101) << run.report();
    EXPECT_EQ(count_of(run.out, "[ RUN      ]"), count_of(plain.out, "[ RUN      ]"))
        << run.report();
  }
}

TEST(RunnerOutputVariables, BriefCanBeTurnedOff) {
  const ProgramRun run = run_fixture({"--gtest_filter=*.passes"}, {{"GTEST_BRIEF", "0"}});
  EXPECT_EQ(run.status, 0);
  // No brief flag is passed, so the RUN line can appear only if the variable was honoured.
  EXPECT_NE(run.out.find("[ RUN      ] integration.passes"), std::string::npos) << run.out;
}

TEST(RunnerOutputVariables, ReportVariablesWriteTheReport) {
  const shr::common::TempDir dir("runner-env.");
  // The directory "env" is not created here; the run has to make it before it can write the
  // report.
  const std::string gtest_output = (dir.path() / "env" / "report.json").string();
  const std::string bazel_output = (dir.path() / "bazel.xml").string();
  // One run per variable, so that neither report can stand in for the other. GTEST_OUTPUT carries
  // its format as a prefix, while XML_OUTPUT_FILE is a bare path.
  EXPECT_EQ(
      run_fixture({"--gtest_filter=*.passes"}, {{"GTEST_OUTPUT", "json:" + gtest_output}}).status,
      0);
  EXPECT_EQ(run_fixture({"--gtest_filter=*.passes"}, {{"XML_OUTPUT_FILE", bazel_output}}).status,
            0);
  EXPECT_NE(shr::common::read_file(gtest_output).find("\"name\": \"passes\""), std::string::npos);
  EXPECT_NE(shr::common::read_file(bazel_output).find("name=\"passes\""), std::string::npos);
}

TEST(RunnerOutputVariables, CommandLineReportWins) {
  const shr::common::TempDir dir("runner-env.");
  const std::filesystem::path from_environment = dir.path() / "environment.json";
  const std::filesystem::path from_command_line = dir.path() / "command_line.json";
  const ProgramRun run =
      run_fixture({"--gtest_filter=*.passes", "--gtest_output=json:" + from_command_line.string()},
                  {{"GTEST_OUTPUT", "json:" + from_environment.string()}});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::filesystem::exists(from_command_line));
  // Checking the first file alone would also accept a run that wrote both reports.
  EXPECT_FALSE(std::filesystem::exists(from_environment));
}

TEST(RunnerOutputVariables, UnwritableReportIsIgnoredWithAWarning) {
  const ProgramRun run =
      run_fixture({"--gtest_filter=*.passes"}, {{"GTEST_OUTPUT", "xml:/dev/null/report.xml"}});
  EXPECT_EQ(run.status, 0);
  // The whole of standard error is compared, so a second warning would fail too. The message
  // quotes the variable's full value, then the path without its "xml:" prefix, then the system's
  // error text.
  EXPECT_EQ(run.err,
            "warning: ignoring GTEST_OUTPUT='xml:/dev/null/report.xml': cannot write "
            "'/dev/null/report.xml': Not a directory\n");
}

TEST(RunnerOutputVariables, EmptyReportVariableMeansNoReport) {
  const ProgramRun run = run_fixture({"--gtest_filter=*.passes"}, {{"GTEST_OUTPUT", ""}});
  EXPECT_EQ(run.status, 0);
  // An empty standard error shows that no warning was given, unlike for the unwritable path above.
  EXPECT_EQ(run.err, "");
}

}  // namespace
