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
#include "taken_pid.hpp"
#include "process/child.hpp"
#include "process_state.hpp"
#include "process_tree.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Fd;
using shr::tools::child_pidfd;
using shr::tools_test::child_running;
using Clock = std::chrono::steady_clock;

Child shell(const std::string& script) {
  return Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}});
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

// A child belongs to the thread that started it, while that thread lives:
// the check starts the target's commands from a thread of its own, not from
// its main thread.
TEST(ChildrenOf, TellsTheChildrenOfEveryThread) {
  const shr::tools_test::EndsDescendants ending;
  Child python = Child::spawn({.program = "/usr/bin/python3",
                               .args = {"-c",
                                        "import subprocess, sys, threading\n"
                                        "def work():\n"
                                        "    subprocess.Popen(['/bin/sleep', '64'])\n"
                                        "    sys.stdin.read()\n"
                                        "t = threading.Thread(target=work)\n"
                                        "t.start()\nt.join()\n"},
                               .env = {},
                               .in = shr::process::Stdio::pipe});
  const pid_t child = child_running(python.id(), {"/bin/sleep", "64"});
  EXPECT_NE(child, 0) << "the child a thread started was not told";
}

// The parent ended and was reaped, and another process took over its pid,
// as happens to a copy's child whose exit the watch never saw: a child of
// the new process is the child of that pid, but not of the parent the pidfd
// names, and is refused.
TEST(ChildPidfdStagedPid, RefusesTheChildOfAProcessThatTookOverTheParentsPid) {
  const shr::tools_test::EndsDescendants ending;
  Child parent = Child::spawn({.program = "/bin/sleep", .args = {"60"}, .env = {}});
  const pid_t pid = parent.id();
  const Fd parent_pidfd = shr::tools::open_pidfd(pid);
  ASSERT_TRUE(parent_pidfd.valid());
  parent.kill();
  parent.wait();
  std::optional<Child> taker = shr::tools_test::started_with_pid(pid, "/bin/sleep 63 & wait");
  if (!taker) GTEST_SKIP() << "the parent's pid could not be given to another process here";
  const Fd taker_pidfd = shr::tools::open_pidfd(taker->id());
  const pid_t child = child_running(pid, {"/bin/sleep", "63"});
  ASSERT_NE(child, 0) << "the process that took the pid started no child";

  EXPECT_FALSE(child_pidfd(child, pid, parent_pidfd).valid()) << "a child of the pid's new owner was taken";
  // The same child, asked for with the new owner's pidfd, is its own.
  EXPECT_TRUE(child_pidfd(child, pid, taker_pidfd).valid());
}

}  // namespace
