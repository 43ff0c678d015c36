// The kernel's process events, where this machine delivers them (to root,
// outside a network namespace of its own): the exec of each child of a
// followed process is told, with the kernel's time of it, and nothing of a
// grandchild or of a process nobody follows.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <vector>

#include "process/child.hpp"
#include "process_events.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::tools::ProcessEvents;
using Clock = std::chrono::steady_clock;

constexpr auto kExecBound = 30s;

// Every exec told until that of `last`, which must come: events of one
// socket arrive in the order they happened.
std::vector<ProcessEvents::Exec> execs_until(ProcessEvents::Following& following, pid_t last) {
  std::vector<ProcessEvents::Exec> execs;
  const Clock::time_point deadline = Clock::now() + kExecBound;
  for (;;) {
    for (const auto& exec : following.take().execs) {
      execs.push_back(exec);
      if (exec.pid == last) return execs;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "the exec of " << last << " was never told";
      return execs;
    }
    pollfd wake{following.wake_fd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(left.count()));
  }
}

std::set<pid_t> pids_of(const std::vector<ProcessEvents::Exec>& execs) {
  std::set<pid_t> pids;
  for (const auto& exec : execs) pids.insert(exec.pid);
  return pids;
}

Child run(const std::string& script, shr::process::Stdio in = shr::process::Stdio::null) {
  return Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}, .in = in});
}

TEST(ProcessEvents, TellsTheExecOfEachChildOfTheFollowedProcessAndNoOther) {
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  // A child started before the following began, added as the watch adds
  // those it finds in /proc.
  Child early = run("read line; exec /bin/sh -c 'exit 0'", shr::process::Stdio::pipe);
  auto following = events->follow(::getpid());
  following.add_child(early.id());
  const Clock::time_point before = Clock::now();
  // Its child, /bin/sleep, is a grandchild of this process: not told.
  Child parent = run("/bin/sleep 0; exit 0");
  parent.wait();
  early.write_stdin("go\n");
  early.wait();
  Child marker = run("exit 0");
  marker.wait();
  const auto execs = execs_until(following, marker.id());
  const Clock::time_point after = Clock::now();

  EXPECT_EQ(pids_of(execs), (std::set<pid_t>{early.id(), parent.id(), marker.id()}));
  for (const auto& exec : execs) {
    if (exec.pid == early.id()) continue;  // its first exec came before `before`
    EXPECT_GE(exec.at, before);
    EXPECT_LE(exec.at, after);
  }
}

}  // namespace
