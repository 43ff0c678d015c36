// Repeated runs, seen from outside: a tally line ends them, and a stop at the
// first failure ends them with status 101 and names the repetition.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "fixture.hpp"

namespace {

using shr::runner_testing::count_of;
using shr::runner_testing::Environment;
using shr::runner_testing::filter;
using shr::runner_testing::run_fixture;
using shr::testing::ProgramRun;

// Runs the fixture program with repeat, stop, list and report flags, and compares its exit status,
// its output and how often one check really ran. A table of cases drives one parameterized test,
// and separate tests cover a stop without repetition, the report file and the brief and full
// output. The repetitions of a run share a counter file, named by an environment variable, to
// which one fixture check adds a byte each time it runs. Each test that uses it puts it in a
// temporary directory of its own, so the count starts from nothing.
struct RepeatCase {
  std::string label;
  std::vector<std::string> args;
  // 101 as soon as one repetition failed, even if later ones passed; 0 otherwise, also when
  // nothing was selected or the checks were only listed.
  int status;
  std::optional<std::string> tally;  // the whole last line of standard output; none: no tally
  std::optional<std::uintmax_t> third_run_counted;  // runs of fails_on_third_run
};

// Found by GoogleTest through argument-dependent lookup, so it belongs in the namespace of
// RepeatCase; failures then name the case by its label.
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.label; }

class RunnerRepeat : public ::testing::TestWithParam<RepeatCase> {};

// Drops one trailing newline, then takes what follows the last one left: "a\nb\n" gives "b". Text
// with no other newline comes back whole, and empty text stays empty. Output that ends in a blank
// line gives an empty string, so a tally followed by one would not match.
std::string last_line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

TEST_P(RunnerRepeat, EndsWithVerdictAndTally) {
  const RepeatCase& c = GetParam();
  const shr::common::TempDir dir("runner-repeat.");
  // Only a path: the file appears when fails_on_third_run first appends to it, and its size in
  // bytes is then the number of runs.
  const std::filesystem::path counter = dir.path() / "runs";
  const ProgramRun run = run_fixture(c.args, {{"RUNNER_FIXTURE_COUNT_FILE", counter.string()}});
  EXPECT_EQ(run.status, c.status) << run.report();
  if (c.tally) {
    EXPECT_EQ(last_line(run.out), *c.tally) << run.report();
  } else {
    // Without a tally the word must be missing from the whole output, not just from its last line.
    EXPECT_EQ(run.out.find("repeat:"), std::string::npos) << run.report();
  }
  // Holds for every case: the tally belongs to standard output alone.
  EXPECT_EQ(run.err.find("repeat:"), std::string::npos) << run.report();
  // Cases that never run fails_on_third_run leave this unset, since there is no counter file then
  // and file_size would throw.
  if (c.third_run_counted) {
    EXPECT_EQ(std::filesystem::file_size(counter), *c.third_run_counted);
  }
}

// These three differ under repetition: the first passes each time, the second fails each time, and
// the third fails only when the counter file reaches exactly 3 bytes. Five repetitions of the
// third thus count 1 failure, because runs 4 and 5 pass again.
const std::string kPasses = filter("passes");
const std::string kFails = filter("fails_with_message");
const std::string kThird = filter("fails_on_third_run");

// The tally depends on whether a stop cut anything off. A failure in repetition 3 of 5 with
// fail-fast reads "stopped at repetition 3 of 5", but with --gtest_repeat=3 nothing was left to
// run and the plain tally appears. A repeat of -1 has no end, so "of N" is left out. The cases
// with 500 repetitions expect a count of 3, which proves the run stopped there, and status 101,
// which rules out an end by a trap or abort signal.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunnerRepeat,
    ::testing::Values(
        RepeatCase{"single_passing_run_has_no_tally", {kPasses}, 0, std::nullopt, std::nullopt},
        RepeatCase{"one_repetition_has_no_tally",
                   {kPasses, "--gtest_repeat=1"},
                   0,
                   std::nullopt,
                   std::nullopt},
        RepeatCase{"single_failing_run_has_no_tally", {kFails}, 101, std::nullopt, std::nullopt},
        RepeatCase{"listing_has_no_tally",
                   {"--gtest_list_tests", "--gtest_repeat=3"},
                   0,
                   std::nullopt,
                   std::nullopt},
        RepeatCase{"passing_repeats",
                   {kPasses, "--gtest_repeat=3"},
                   0,
                   "repeat: 3 repetitions, 0 failed",
                   std::nullopt},
        RepeatCase{"nothing_selected_repeats",
                   {"--gtest_filter=none", "--gtest_repeat=2"},
                   0,
                   "repeat: 2 repetitions, 0 failed",
                   std::nullopt},
        RepeatCase{"failing_repeats",
                   {kFails, "--gtest_repeat=3"},
                   101,
                   "repeat: 3 repetitions, 3 failed",
                   std::nullopt},
        RepeatCase{"counts_failed_repetitions",
                   {kThird, "--gtest_repeat=5"},
                   101,
                   "repeat: 5 repetitions, 1 failed",
                   5},
        RepeatCase{"fail_fast_stops",
                   {kThird, "--gtest_repeat=5", "--gtest_fail_fast"},
                   101,
                   "repeat: stopped at repetition 3 of 5 after its failure; 1 failed",
                   3},
        RepeatCase{"break_on_failure_stops_without_trap",
                   {kThird, "--gtest_repeat=500", "--gtest_break_on_failure"},
                   101,
                   "repeat: stopped at repetition 3 of 500 after its failure; 1 failed",
                   3},
        RepeatCase{"throw_on_failure_stops_without_abort",
                   {kThird, "--gtest_repeat=500", "--gtest_throw_on_failure"},
                   101,
                   "repeat: stopped at repetition 3 of 500 after its failure; 1 failed",
                   3},
        RepeatCase{"endless_repeat_stops",
                   {kThird, "--gtest_repeat=-1", "--gtest_fail_fast"},
                   101,
                   "repeat: stopped at repetition 3 after its failure; 1 failed",
                   3},
        RepeatCase{"stop_in_last_repetition_is_no_stop",
                   {kThird, "--gtest_repeat=3", "--gtest_fail_fast"},
                   101,
                   "repeat: 3 repetitions, 1 failed",
                   3},
        RepeatCase{"stop_after_first",
                   {kFails, "--gtest_repeat=-1", "--gtest_break_on_failure"},
                   101,
                   "repeat: stopped at repetition 1 after its failure; 1 failed",
                   std::nullopt}),
    [](const ::testing::TestParamInfo<RepeatCase>& param) { return param.param.label; });

TEST(RunnerStop, SingleRunStopsAtItsFirstFailingCheck) {
  // Both selected checks fail, so a run that went on after the first would show two failures.
  const ProgramRun run = run_fixture(
      {"--gtest_filter=*.fails_with_message:*.prints_and_fails", "--gtest_break_on_failure"});
  EXPECT_EQ(run.status, 101) << run.report();
  // GoogleTest ends the heading line of each reported failure with this word, so the count is the
  // number of failures printed.
  EXPECT_EQ(count_of(run.out, "Failure\n"), 1u) << run.report();
  // A stop alone brings no tally; that takes a repeated run.
  EXPECT_EQ(run.out.find("repeat:"), std::string::npos) << run.report();
}

// The report of the run is written for the repetition that failed, before the
// run stops.
TEST(RunnerStop, ReportHoldsTheFailingRepetition) {
  const shr::common::TempDir dir("runner-repeat.");
  const std::filesystem::path report = dir.path() / "report.json";
  const ProgramRun run = run_fixture(
      {kThird, "--gtest_repeat=10", "--gtest_fail_fast", "--gtest_output=json:" + report.string()},
      {{"RUNNER_FIXTURE_COUNT_FILE", (dir.path() / "runs").string()}});
  EXPECT_EQ(run.status, 101) << run.report();
  // Repetitions 1 and 2 pass and never produce this message, so finding it shows that the report
  // covers repetition 3, where fail-fast ended the run.
  EXPECT_NE(shr::common::read_file(report).find("failed on its third run"), std::string::npos);
}

// In the default brief mode a repeated run prints what failed, as it fails,
// and the tally: none of GoogleTest's two summary lines per repetition. The
// full report of each repetition is one flag (or variable) away.
TEST(RunnerRepeatReport, BriefShowsFailuresAndTheTallyOnly) {
  const shr::common::TempDir dir("runner-repeat.");
  const Environment counter = {{"RUNNER_FIXTURE_COUNT_FILE", (dir.path() / "runs").string()}};

  const ProgramRun passing = run_fixture({kPasses, "--gtest_repeat=3"});
  EXPECT_EQ(passing.status, 0) << passing.report();
  // The whole output is compared, so a single extra line from any of the three repetitions would
  // fail this.
  EXPECT_EQ(passing.out, "repeat: 3 repetitions, 0 failed\n");

  // Four repetitions, so that a passing one follows the failure in the third: the status must stay
  // 101 and the tally must still count it.
  const ProgramRun failing = run_fixture({kThird, "--gtest_repeat=4"}, counter);
  EXPECT_EQ(failing.status, 101) << failing.report();
  EXPECT_EQ(count_of(failing.out, "failed on its third run"), 1u) << failing.out;
  // GoogleTest's full printer names a failed test again in its closing summary, which would make
  // this 2.
  EXPECT_EQ(count_of(failing.out, "[  FAILED  ] integration.fails_on_third_run"), 1u)
      << failing.out;
  // This marker and the next one open the two summary lines that each repetition would otherwise
  // print.
  EXPECT_EQ(count_of(failing.out, "[==========]"), 0u) << failing.out;
  EXPECT_EQ(count_of(failing.out, "[  PASSED  ]"), 0u) << failing.out;
  EXPECT_EQ(last_line(failing.out), "repeat: 4 repetitions, 1 failed") << failing.out;
}

TEST(RunnerRepeatReport, FullReportOfEveryRepetitionOnRequest) {
  // The same request made in two ways, by flag and by variable, with the same result expected.
  const std::vector<std::pair<std::vector<std::string>, Environment>> requests = {
      {{kPasses, "--gtest_repeat=3", "--gtest_brief=0"}, {}},
      {{kPasses, "--gtest_repeat=3"}, {{"GTEST_BRIEF", "0"}}},
  };
  for (const auto& [args, env] : requests) {
    // The last argument tells the two apart in a failure: --gtest_brief=0 for the flag,
    // --gtest_repeat=3 for the variable.
    SCOPED_TRACE(args.back());
    const ProgramRun run = run_fixture(args, env);
    EXPECT_EQ(run.status, 0) << run.report();
    // One check is selected, so each of the 3 repetitions closes with its own "1 test." line.
    EXPECT_EQ(count_of(run.out, "[  PASSED  ] 1 test."), 3u) << run.out;
    // The tally still comes last, after the full report of the final repetition.
    EXPECT_EQ(last_line(run.out), "repeat: 3 repetitions, 0 failed") << run.out;
  }
}

}  // namespace
