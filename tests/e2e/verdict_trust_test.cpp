// The verdict comes from the target and the command line alone: whatever
// GoogleTest variables the environment carries, however the run is repeated,
// and with the standard streams closed, a double delivery still fails with
// 101 and a sound target still passes with 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "e2e/check_run.hpp"
#include "support/run_program.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;
using shr::e2e::kDeliversOnBoth;
using vesk_double::testing::calls_of;

constexpr std::string_view kVerdict = "exactly-once invariant violated: stream_count=1 hook_count=1";

struct Variables {
  std::string name;
  Env env;
};

void PrintTo(const Variables& v, std::ostream* out) { *out << v.name; }

class GoogleTestVariables : public ::testing::TestWithParam<Variables> {};

TEST_P(GoogleTestVariables, CannotTurnADoubleDeliveryIntoAnythingBut101) {
  Env script = kDeliversOnBoth;
  script.insert(script.end(), GetParam().env.begin(), GetParam().env.end());
  const CheckRun run(script);
  EXPECT_EQ(run.program().signal, 0) << run.report();
  EXPECT_EQ(run.program().status, 101) << run.report();
  EXPECT_NE(run.report().find(kVerdict), std::string::npos) << run.report();
  EXPECT_EQ(calls_of(run.calls(), "poll").size(), 1u) << "the check ran other than once";
}

INSTANTIATE_TEST_SUITE_P(
    Double, GoogleTestVariables,
    ::testing::Values(
        Variables{"filter_selecting_nothing", {{"GTEST_FILTER", "nothing"}}},
        Variables{"another_shard", {{"GTEST_TOTAL_SHARDS", "2"}, {"GTEST_SHARD_INDEX", "1"}}},
        Variables{"repeat_zero", {{"GTEST_REPEAT", "0"}}},
        Variables{"break_on_failure", {{"GTEST_BREAK_ON_FAILURE", "1"}}},
        Variables{"throw_on_failure", {{"GTEST_THROW_ON_FAILURE", "1"}}},
        Variables{"all_at_once",
                  {{"GTEST_FILTER", "-*"}, {"GTEST_REPEAT", "0"}, {"GTEST_BREAK_ON_FAILURE", "1"},
                   {"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}}}),
    [](const auto& param_info) { return param_info.param.name; });

// The recipe for hunting a race: stop at the first failing repetition, say
// which it was, and end with 101 rather than a trap.
TEST(RepeatRecipe, StopsAtTheFirstFailingRepetitionWith101AndNamesIt) {
  const CheckRun run(kDeliversOnBoth, {"--gtest_repeat=5", "--gtest_fail_fast"});
  EXPECT_EQ(run.program().signal, 0) << run.report();
  EXPECT_EQ(run.program().status, 101) << run.report();
  EXPECT_NE(run.report().find("repeat: stopped at repetition 1 of 5 after its failure; 1 failed"),
            std::string::npos) << run.report();
  EXPECT_EQ(calls_of(run.calls(), "poll").size(), 1u) << run.report();
}

TEST(RepeatRecipe, APassingRepeatedRunEndsWithOneTallyLine) {
  const CheckRun run({}, {"--gtest_repeat=2", "--gtest_fail_fast"});
  EXPECT_EQ(run.program().status, 0) << run.report();
  EXPECT_NE(run.report().find("repeat: 2 repetitions, 0 failed\n"), std::string::npos) << run.report();
  EXPECT_EQ(calls_of(run.calls(), "poll").size(), 2u) << run.report();
}

// As some schedulers start programs: no standard output, no standard error.
TEST(ClosedStandardStreams, APassingCheckStillRunsAndPasses) {
  const shr::common::TempDir scratch;
  const auto report = scratch.path() / "report.json";
  const auto tmp = scratch.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const auto run = shr::testing::run_program(
      "/bin/sh",
      {"-c", R"(exec "$0" "--gtest_output=json:$1" >&- 2>&-)", shr::e2e::check_program(), report.string()},
      {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(run.status, 0);
  std::ifstream file(report);
  ASSERT_TRUE(file) << "no report: the check did not run";
  const auto json = nlohmann::json::parse(file);
  EXPECT_EQ(json.at("tests"), 1);
  EXPECT_EQ(json.at("failures"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the isolated home was left behind";
}

}  // namespace
