// Waiting for a process to be in, or out of, the stopped state, as /proc
// shows it: how the tests of the soak's stops see what was done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <thread>

#include "process_tree.hpp"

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

}  // namespace shr::tools_test
