// The one way the forcing opens a pidfd for a process it learnt of by its
// pid: only for a child of the given parent, and only while that parent is
// the process it was. A pid freed by an exit the watch did not see names
// whatever process takes it next, and the soak must never stop that one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ended_descendants.hpp"
#include "process/child.hpp"
#include "process_state.hpp"
#include "process_tree.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Fd;
using shr::tools::child_pidfd;
using Clock = std::chrono::steady_clock;

Child shell(const std::string& script) {
  return Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}});
}

// The child of `parent` that runs `argv`, once it does; 0 when none does
// within the bound.
pid_t child_running(pid_t parent, const std::vector<std::string>& argv) {
  const auto deadline = Clock::now() + shr::tools_test::kEventBound;
  while (Clock::now() < deadline) {
    for (const pid_t pid : shr::tools::children_of(parent)) {
      if (shr::tools::command_line_of(pid) == argv) return pid;
    }
    std::this_thread::sleep_for(1ms);
  }
  return 0;
}

TEST(ChildPidfd, OnlyForAChildOfTheGivenParent) {
  const shr::tools_test::EndsDescendants ending;
  Child parent = shell("/bin/sleep 60 & /bin/sh -c '/bin/sleep 61 & wait' & wait");
  const Fd parent_pidfd = shr::tools::open_pidfd(parent.id());
  ASSERT_TRUE(parent_pidfd.valid());
  const pid_t child = child_running(parent.id(), {"/bin/sleep", "60"});
  ASSERT_NE(child, 0) << "the parent started no child";
  const pid_t inner = child_running(parent.id(), {"/bin/sh", "-c", "/bin/sleep 61 & wait"});
  ASSERT_NE(inner, 0) << "the parent started no inner shell";
  const pid_t grandchild = child_running(inner, {"/bin/sleep", "61"});
  ASSERT_NE(grandchild, 0) << "the inner shell started no child";
  Child elsewhere = Child::spawn({.program = "/bin/sleep", .args = {"62"}, .env = {}});
  Child gone = Child::spawn({.program = "/bin/true", .args = {}, .env = {}});
  const pid_t gone_pid = gone.id();
  gone.wait();

  const struct {
    const char* name;
    pid_t pid;
    const Fd& parent_pidfd;
    bool opened;
  } cases[] = {
      {"the parent's child", child, parent_pidfd, true},
      {"a process started elsewhere", elsewhere.id(), parent_pidfd, false},
      {"the parent's grandchild", grandchild, parent_pidfd, false},
      {"a process that is gone", gone_pid, parent_pidfd, false},
      {"without the parent's pidfd", child, Fd(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fd pidfd = child_pidfd(c.pid, parent.id(), c.parent_pidfd);
    EXPECT_EQ(pidfd.valid(), c.opened);
  }
}

// A child made with the pid `pid`, where this process may choose the next
// pid (root, by /proc/sys/kernel/ns_last_pid) and no other process of the
// machine takes it first in a few tries; nothing otherwise.
std::optional<Child> started_with_pid(pid_t pid, const std::string& script) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    {
      std::ofstream last("/proc/sys/kernel/ns_last_pid");
      if (!(last << pid - 1 << std::flush)) return std::nullopt;
    }
    Child child = shell(script);
    if (child.id() == pid) return child;
    child.kill();
    child.wait();
  }
  return std::nullopt;
}

// The parent ended and was reaped, and another process took over its pid,
// as happens to a copy's child whose exit the watch never saw: a child of
// the new process is the child of that pid, but not of the parent the pidfd
// names, and is refused.
TEST(ChildPidfd, RefusesTheChildOfAProcessThatTookOverTheParentsPid) {
  const shr::tools_test::EndsDescendants ending;
  Child parent = Child::spawn({.program = "/bin/sleep", .args = {"60"}, .env = {}});
  const pid_t pid = parent.id();
  const Fd parent_pidfd = shr::tools::open_pidfd(pid);
  ASSERT_TRUE(parent_pidfd.valid());
  parent.kill();
  parent.wait();
  std::optional<Child> taker = started_with_pid(pid, "/bin/sleep 63 & wait");
  if (!taker) GTEST_SKIP() << "the parent's pid could not be given to another process here";
  const Fd taker_pidfd = shr::tools::open_pidfd(taker->id());
  const pid_t child = child_running(pid, {"/bin/sleep", "63"});
  ASSERT_NE(child, 0) << "the process that took the pid started no child";

  EXPECT_FALSE(child_pidfd(child, pid, parent_pidfd).valid()) << "a child of the pid's new owner was taken";
  // The same child, asked for with the new owner's pidfd, is its own.
  EXPECT_TRUE(child_pidfd(child, pid, taker_pidfd).valid());
}

}  // namespace
