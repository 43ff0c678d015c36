// The target path names no file: starting it fails the check with the step's
// text and the system's description.
#include <gtest/gtest.h>

#include "runner/failure.hpp"
#include "toolkit/hook_check.hpp"
#include "toolkit/isolated_home.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {
namespace {

template <typename F>
std::string failure_of(F&& step) {
  try {
    step();
  } catch (const runner::Failure& failure) {
    return failure.message();
  }
  return "no failure";
}

TEST(MissingTarget, SpawnFailuresNameTheStepAndTheSystemError) {
  const IsolatedHome home = setup_home();
  EXPECT_EQ(failure_of([&] { spawn_target(home.path(), {}, {}); }),
            "spawn failed: No such file or directory");
  EXPECT_EQ(failure_of([&] { run_hook_check(home.path(), "s1"); }),
            "spawn hook-check failed: No such file or directory");
}

TEST(MissingTarget, AnUnpassableSessionIdFailsTheSpawnInsteadOfBeingCut) {
  const IsolatedHome home = setup_home();
  EXPECT_EQ(failure_of([&] { run_hook_check(home.path(), std::string("s\0x", 3)); }),
            "spawn hook-check failed: Invalid argument");
}

}  // namespace
}  // namespace shr::toolkit
