// The fixture check program (fixture_checks.cpp), run as a child the way a
// user runs a check program, for the runner's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.hpp"

namespace shr::runner_testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

inline shr::testing::ProgramRun run_fixture(const std::vector<std::string>& args,
                                            const Environment& env = {}) {
  shr::testing::ProgramRun run = shr::testing::run_program(FIXTURE_CHECKS_PATH, args, env);
  EXPECT_FALSE(run.timed_out);
  return run;
}

// Runs the fixture in a mount namespace of its own (unshare -m), once the
// shell commands `setup` have run there with "$0" set to `at` and "$$" the
// pid the fixture will have (the shell execs it). Whatever they mount ends
// with the run. A setup that fails ends the run with kSetupFailed before the
// fixture starts.
inline constexpr int kSetupFailed = 125;

inline shr::testing::ProgramRun run_fixture_mounted(const std::string& setup,
                                                    const std::string& at,
                                                    const std::vector<std::string>& args,
                                                    const Environment& env = {}) {
  std::vector<std::string> argv = {"-m", "--propagation", "private", "/bin/sh", "-c",
                                   "(\nset -e\n" + setup + "\n) || exit " +
                                       std::to_string(kSetupFailed) + "\nexec \"$@\"",
                                   at, FIXTURE_CHECKS_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  shr::testing::ProgramRun run = shr::testing::run_program("/usr/bin/unshare", argv, env);
  EXPECT_FALSE(run.timed_out);
  return run;
}

// The system refused the namespace or a mount in it: the process lacks the
// privilege (not root, or a container that drops CAP_SYS_ADMIN). unshare ends
// with 1 then, which the fixture never does.
inline bool mounting_refused(const shr::testing::ProgramRun& run) {
  const bool before_the_fixture = run.status == 1 || run.status == kSetupFailed;
  return before_the_fixture && (run.err.find("not permitted") != std::string::npos ||
                                run.err.find("ermission denied") != std::string::npos);
}

// Selects the fixture check of that name alone.
inline std::string filter(const std::string& name) { return "--gtest_filter=*." + name; }

// The names of the entries in a directory.
inline std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The bytes of a report file; empty when there is none, so that a missing
// report fails the expectations on its text without ending the test's loop
// of cases.
inline std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace shr::runner_testing
