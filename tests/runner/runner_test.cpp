// The runner, seen from outside: the fixture check program runs as a child and
// its exit status and report are what a user would see.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

using shr::runner_testing::filter;
using shr::runner_testing::run_fixture;
using shr::testing::ProgramRun;

// The line of the fixture's source on which the given text first appears.
int source_line_of(const std::string& text) {
  // A file that cannot be opened reads as one with no lines, so it ends in the same failure as a
  // text that is not found.
  std::ifstream source(FIXTURE_CHECKS_SOURCE);
  std::string line;
  // Counts from 1, as compilers number lines, so the result can be compared with the place a
  // failure reports. The first match wins: a text that also stands earlier in the source, even in
  // a comment, gives the earlier line.
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  // FAIL() would not compile here, since it returns no value from a function that must give an
  // int. ADD_FAILURE() marks the test failed and lets it go on with 0, which is no real line.
  ADD_FAILURE() << "no line holds " << text;
  return 0;
}

// One run of the fixture and what must come of it. The label becomes part of the test's name, so
// it must be unique in the table and hold only letters, digits and underscores. Empty args run the
// fixture with no filter at all.
struct Case {
  std::string label;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class RunnerReport : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerReport, ExitStatusAndReport) {
  const Case& c = GetParam();
  const ProgramRun run = run_fixture(c.args);
  EXPECT_EQ(run.status, c.status) << run.report();
  // Searched in the whole report of the run, so a case does not say which stream carries the text.
  for (const std::string& text : c.shown) {
    EXPECT_NE(run.report().find(text), std::string::npos) << "missing " << text << " in\n"
                                                          << run.report();
  }
  for (const std::string& text : c.not_shown) {
    EXPECT_EQ(run.report().find(text), std::string::npos) << "unexpected " << text << " in\n"
                                                          << run.report();
  }
}

// The listing must hold the disabled check as well, under its full name with the DISABLED_ prefix.
const std::vector<std::string> kEveryName = {
    "passes", "fails_with_message", "prints_and_passes", "prints_and_fails",
    "reports_its_own_thread", "throws_plain_exception", "DISABLED_ignored_check",
    "expected_to_fail", "passes_but_should_fail", "compares_values", "fails_on_third_run"};

// Several cases work in pairs. A passing check must keep its output to itself, while a failing one
// must show it, its child's included. The ignored check leaves status 0 when only the filter
// selects it, and 101 once --gtest_also_run_disabled_tests is added, because it then runs and
// fails.
INSTANTIATE_TEST_SUITE_P(
    Fixture, RunnerReport,
    ::testing::Values(
        Case{"passing", {filter("passes")}, 0, {"PASSED"}, {"FAILED"}},
        Case{"passing_prints_nothing_of_its_own",
             {filter("prints_and_passes")},
             0,
             {},
             {"passing-check-says-hello", "passing-child-says-hello"}},
        Case{"failing_shows_message", {filter("fails_with_message")}, 101, {"the step broke"}, {}},
        Case{"failing_shows_captured_output",
             {filter("prints_and_fails")},
             101,
             {"printed, then failed", "failing-check-says-hello", "failing-check-stderr",
              "failing-child-says-hello"},
             {}},
        Case{"runs_on_named_thread",
             {filter("reports_its_own_thread")},
             101,
             {"thread=reports_its_own on_main=0"},
             {}},
        Case{"other_exception_fails",
             {filter("throws_plain_exception")},
             101,
             {"check raised an exception: plain exception"},
             {}},
        Case{"equality_shows_both_values",
             {filter("compares_values")},
             101,
             {"exit code must be 0\n  actual: 3\nexpected: 0"},
             {}},
        Case{"selecting_nothing", {"--gtest_filter=no_such_check"}, 0, {}, {"FAILED"}},
        Case{"listing_names_every_check_and_runs_none",
             {"--gtest_list_tests"},
             0,
             kEveryName,
             {"says-hello", "step broke", "thread="}},
        Case{"ignored_check_not_run_by_default",
             {"--gtest_filter=*ignored*"},
             0,
             {},
             {"ignored-check-ran"}},
        Case{"ignored_check_run_on_request",
             {"--gtest_filter=*ignored*", "--gtest_also_run_disabled_tests"},
             101,
             {"ignored-check-ran", "ignored check ran"},
             {}},
        Case{"expected_failure_passes", {filter("expected_to_fail")}, 0, {}, {"FAILED"}},
        Case{"unmet_expected_failure_fails",
             {filter("passes_but_should_fail")},
             101,
             {"expected to fail", "it passed"},
             {}},
        Case{"whole_table_fails", {}, 101, {"the step broke", "plain exception"}, {}},
        Case{"help", {"--help"}, 0, {"--gtest_filter"}, {"PASSED", "FAILED"}},
        Case{"short_help", {"-h"}, 0, {"--gtest_filter"}, {"unrecognized"}},
        Case{"help_runs_nothing_it_selects",
             {filter("prints_and_fails"), "--help"},
             0,
             {"--gtest_filter"},
             {"failing-check-says-hello", "printed, then failed", "FAILED"}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.label; });

// Every spelling of a help request prints the program's own text, whole, on
// standard output, and nothing of GoogleTest's.
TEST(RunnerHelp, EverySpellingPrintsTheProgramsOwnText) {
  // The text of --help is checked in detail once; the loop below then holds each other spelling to
  // exactly the same output, so these checks cover them too.
  const ProgramRun help = run_fixture({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const std::string& text :
       {std::string("Usage: runner_fixture_checks [FLAG]...\n"),
        std::string("runner_fixture_checks: checks that pass, fail, print"),
        std::string("\n\nSecond paragraph of the fixture's own text.\n"),
        std::string("\n\nMore in tests/runner/fixture_checks.cpp\n")}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << "missing " << text << " in\n" << help.out;
  }
  EXPECT_EQ(help.out.find("Google Test"), std::string::npos) << help.out;
  for (const std::string spelling : {"-h", "-?", "/?", "--gtest_help"}) {
    SCOPED_TRACE(spelling);
    const ProgramRun run = run_fixture({spelling});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, help.out);
    EXPECT_EQ(run.err, "");
  }
}

// Wrapped for an 80-column terminal: only a word that cannot be broken (a
// long path) may run past it.
TEST(RunnerHelp, FitsEightyColumns) {
  const ProgramRun run = run_fixture({"--help"});
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // The search starts after the indentation, so leading spaces do not count as a break between
    // words. For "  /a/long/path" it starts at index 2, finds no further space, and the line may
    // be longer than 80. An empty line passes by its size.
    const bool one_word = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
    EXPECT_TRUE(line.size() <= 80 || one_word) << line;
  }
}

// The parameterized tests are registered under Fixture/RunnerReport, so this plain test can use
// the bare suite name without mixing two fixture classes in one suite.
TEST(RunnerReport, FailureIsReportedWhereItWasRaised) {
  const ProgramRun run = run_fixture({filter("fails_with_message")});
  // The line is looked up at run time, so edits that move the check within the fixture's source do
  // not break this test.
  const std::string place =
      "fixture_checks.cpp:" + std::to_string(source_line_of("fail(\"the step broke\")"));
  EXPECT_NE(run.out.find(place), std::string::npos) << "missing " << place << " in\n" << run.out;
}

TEST(RunnerCommandLine, RefusesWhatItDoesNotKnowBeforeRunningAnything) {
  for (const std::string bad : {"--bogus", "stray", "--gtest_no_such_flag", "-gtest_filter=x"}) {
    // The filter selects a check that prints and fails. Had anything run, its output would show,
    // so an empty standard output tells that the refusal came first.
    const ProgramRun run = run_fixture({bad, filter("prints_and_fails")});
    EXPECT_EQ(run.status, 101) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_EQ(run.err, "error: unrecognized argument '" + bad + "' (see --help)\n") << bad;
  }
}

}  // namespace
