// A soak in miniature for the stop guard's tests, which kill it outright:
//
//   stop_guard_holder HELD_PID [RELEASED_PID]
//
// It makes a StopGuard, then starts a stand-in for a copy of the check
// (sleep 600) that would keep the guard's socket open, had it inherited it.
// It holds HELD_PID under one id; RELEASED_PID, when given, under another
// that it then releases. It prints "held <guard pid> <copy pid>" and waits
// to be killed. A hold or release that fails is reported on standard error
// and ends it with status 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "process/child.hpp"
#include "process/pidfd.hpp"
#include "stop_guard.hpp"

namespace {

bool hold(shr::tools::StopGuard& guard, std::uint64_t id, const char* pid) {
  const shr::process::Fd pidfd = shr::process::open_pidfd(std::stoi(pid));
  return guard.hold(id, pidfd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: stop_guard_holder HELD_PID [RELEASED_PID]\n");
    return 2;
  }
  try {
    // No bound that runs out while the test looks: what it sees resumed,
    // the guard resumed because its owner went away.
    shr::tools::StopGuard guard(std::chrono::hours(1));
    const shr::process::Child copy = shr::process::Child::spawn({.program = "/bin/sleep",
                                                                 .args = {"600"},
                                                                 .env = {},
                                                                 .in = shr::process::Stdio::null,
                                                                 .out = shr::process::Stdio::null,
                                                                 .err = shr::process::Stdio::null});
    if (!hold(guard, 1, argv[1])) {
      std::fprintf(stderr, "stop_guard_holder: the guard did not take %s\n", argv[1]);
      return 1;
    }
    if (argc == 3 && !(hold(guard, 2, argv[2]) && guard.release(2))) {
      std::fprintf(stderr, "stop_guard_holder: the guard did not take and let go of %s\n", argv[2]);
      return 1;
    }
    std::printf("held %d %d\n", static_cast<int>(guard.pid()), static_cast<int>(copy.id()));
    std::fflush(stdout);
    for (;;) ::pause();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stop_guard_holder: %s\n", error.what());
    return 1;
  }
}
