// Waiting for a process to be in, or out of, the stopped state, or for a
// child to run a command, as /proc shows it: how the tests of the soak's
// stops see what was done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "forcing/process_tree.hpp"

namespace shr::tools_test {

// Far above how long any awaited event takes, so that one that never comes
// fails the test instead of hanging it.
inline constexpr std::chrono::seconds kEventBound{30};

// True once the process shows the stopped state ('T'), or, with `stopped`
// false, a state other than it; false when `bound` runs out first or the
// process is gone.
inline bool await_stopped(pid_t pid, bool stopped, std::chrono::steady_clock::duration bound = kEventBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto state = shr::tools::state_of(pid);
    if (state && (*state == 'T') == stopped) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The child of `parent` that runs `argv` (after its exec), once there is
// one; 0 when none does within kEventBound.
inline pid_t child_running(pid_t parent, const std::vector<std::string>& argv) {
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const pid_t pid : shr::tools::children_of(parent)) {
      if (shr::tools::command_line_of(pid) == argv) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

}  // namespace shr::tools_test
