// The fixture check program (fixture_checks.cpp), run as a child the way a
// user runs a check program, for the runner's tests.
#pragma once

#include <gtest/gtest.h>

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

// Selects the fixture check of that name alone.
inline std::string filter(const std::string& name) { return "--gtest_filter=*." + name; }

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace shr::runner_testing
