// The soak's and run_floor's command lines, run as a user runs them: --help
// lists every option with its default, and a bad or missing value is refused
// with status 2 and a line that names the option, before anything runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

using shr::testing::run_program;

using shr::tools_test::contains;

TEST(ToolCommandLine, HelpListsEveryOptionWithItsDefault) {
  const struct {
    const char* program;
    std::vector<std::string> shown;
  } cases[] = {
      {SOAK_PATH,
       {"Usage: soak", "--runs N=400 ", "--seconds S ", "--parallel P=4 ",
        "--check PATH=" STREAM_HOOK_RACE_PATH "\n", "--keep DIR=soak-failures ", "--progress S=5 ",
        "--json FILE ", "--html FILE ", "--junit FILE ", "--stop-on-failure ", "not with\n                                --seconds",
        "not with --runs", "--perturb MODE=mixed ", "--seed N ", "--schedule HOW=looks-first ", "--replay FILE ",
        "\nsoak merge FILE... [--json OUT] [--html OUT] [--junit OUT]: "}},
      {RUN_FLOOR_PATH,
       {"Usage: run_floor", "--runs N=10 ", "--check PATH=" STREAM_HOOK_RACE_PATH "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto run = run_program(c.program, {"--help"});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    for (const std::string& part : c.shown) EXPECT_TRUE(contains(run.out, part)) << part << " in:\n" << run.out;
    // CLI11's parser tags are for its own reader, not the tool's.
    for (const char* tag : {"Excludes", "Needs", ":FILE", "TEXT"}) {
      EXPECT_FALSE(contains(run.out, tag)) << tag << " in:\n" << run.out;
    }
  }
}

// Wrapped for an 80-column terminal: only the line that shows the default
// check's path, which cannot be broken, may run past it.
TEST(ToolCommandLine, HelpFitsEightyColumns) {
  for (const char* program : {SOAK_PATH, RUN_FLOOR_PATH}) {
    SCOPED_TRACE(program);
    const auto run = run_program(program, {"--help"});
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // getline drops the newline, so a line of exactly 80 bytes passes and one of 81 fails. The
      // equals sign ties the exemption to the place where the path is shown as a default.
      EXPECT_TRUE(line.size() <= 80 || contains(line, "=" STREAM_HOOK_RACE_PATH)) << line;
    }
  }
}

TEST(ToolCommandLine, RefusesABadValueNamingTheOption) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* first_line;
  } cases[] = {
      {SOAK_PATH, {"--runs", "abc"}, "Could not convert: --runs = abc"},
      {SOAK_PATH, {"--runs", "1.5"}, "Could not convert: --runs = 1.5"},
      {SOAK_PATH, {"--runs", "0"}, "--runs: must be greater than 0, got 0"},
      {SOAK_PATH, {"--runs"}, "--runs: 1 required N missing"},
      {SOAK_PATH, {"--parallel", "-2"}, "--parallel: must be greater than 0, got -2"},
      {SOAK_PATH, {"--progress", "0"}, "--progress: must be greater than 0, got 0"},
      {SOAK_PATH, {"--seconds", "x"}, "Could not convert: --seconds = x"},
      {SOAK_PATH, {"--seconds", "1e300"}, "--seconds: must be at most 1000000000, got 1e300"},
      {SOAK_PATH, {"--progress", "inf"}, "--progress: must be at most 1000000000, got inf"},
      {SOAK_PATH, {"--seconds", "5", "--runs", "3"}, "--runs excludes --seconds"},
      {SOAK_PATH, {"--check", "/nonexistent/check"}, "--check: File does not exist: /nonexistent/check"},
      {SOAK_PATH, {"--json"}, "--json: 1 required FILE missing"},
      {SOAK_PATH, {"--gtest_repeat=5"}, "The following argument was not expected: --gtest_repeat=5"},
      {SOAK_PATH, {"--perturb", "always"}, "--perturb: must be one of none, contend, mixed, got always"},
      {SOAK_PATH, {"--perturb", ""}, "--perturb: must be one of none, contend, mixed, got "},
      {SOAK_PATH, {"--schedule", "any"}, "--schedule: must be one of looks-first, random, exhaustive, got any"},
      {SOAK_PATH, {"--seed", "-1"}, "--seed: must be a whole number from 0 to 2^64-1, got -1"},
      {SOAK_PATH, {"--seed", "1e3"}, "--seed: must be a whole number from 0 to 2^64-1, got 1e3"},
      {SOAK_PATH, {"--seed", "+1"}, "--seed: must be a whole number from 0 to 2^64-1, got +1"},
      {SOAK_PATH, {"--seed", "18446744073709551616"}, "--seed: must be a whole number from 0 to 2^64-1, got 18446744073709551616"},
      {SOAK_PATH, {"--replay", "/nonexistent/run-1.json"}, "--replay: File does not exist: /nonexistent/run-1.json"},
      // The replayed run decides these.
      {SOAK_PATH, {"--replay", SOAK_PATH, "--perturb", "none"}, "--perturb excludes --replay"},
      {SOAK_PATH, {"--schedule", "random", "--replay", SOAK_PATH}, "--schedule excludes --replay"},
      {RUN_FLOOR_PATH, {"--runs", "abc"}, "Could not convert: --runs = abc"},
      {RUN_FLOOR_PATH, {"--runs", "0"}, "--runs: must be greater than 0, got 0"},
      {RUN_FLOOR_PATH, {"--check", "/nonexistent/check"}, "--check: File does not exist: /nonexistent/check"},
  };
  for (const auto& c : cases) {
    std::string command = c.program;
    for (const std::string& arg : c.args) command += " " + arg;
    SCOPED_TRACE(command);
    const auto run = run_program(c.program, c.args);
    EXPECT_EQ(run.status, 2) << run.report();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(c.first_line) + "\nRun with --help for more information.\n");
  }
}

// The counterpart of the "must be at most 1000000000" refusals: the limit itself is accepted. A
// single run keeps this real soak short.
TEST(ToolCommandLine, TakesAValueAtItsLimit) {
  const shr::tools_test::SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--progress", "1000000000"}), scratch.env({}));
  EXPECT_EQ(run.status, 0) << run.report();
  // Shows that the soak went past its command line and counted the run, which status 0 alone would
  // not tell.
  EXPECT_EQ(scratch.summary().at("runs"), 1);
}

}  // namespace
