// Ending everything a test started, however deep in the tree and whatever
// state it was left in. A test of the soak's stops must fail, not hang, when
// a fault leaves a process stopped: a stopped grandchild that still holds the
// test's output pipe keeps ctest waiting for the end of that pipe long after
// the test itself was killed at its timeout.
//
// This process is made the subreaper of its descendants, so that an orphan
// comes back to it instead of init and is ended with the rest.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process_state.hpp"
#include "forcing/process_tree.hpp"

namespace shr::tools_test {

// Every descendant of this process as /proc shows it now, each with its
// parent, parents before their children.
inline std::vector<std::pair<pid_t, pid_t>> descendants() {
  std::vector<std::pair<pid_t, pid_t>> found;
  std::vector<pid_t> parents{::getpid()};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    for (const pid_t child : shr::tools::children_of(parents[i])) {
      found.emplace_back(child, parents[i]);
      parents.push_back(child);
    }
  }
  return found;
}

// Resumes and kills every descendant of this process and reaps what comes
// back to it, until none is left. A pidfd is opened and the parent checked
// before each signal, so a pid freed and taken over meanwhile is left alone.
// False when some remain after kEventBound.
inline bool end_descendants() {
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  for (;;) {
    const auto tree = descendants();
    if (tree.empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    for (const auto& [pid, parent] : tree) {
      const shr::process::Fd pidfd = shr::tools::open_pidfd(pid);
      if (!pidfd.valid() || shr::tools::parent_of(pid) != parent) continue;
      shr::tools::send_signal(pidfd, SIGCONT);
      shr::tools::send_signal(pidfd, SIGKILL);
    }
    // Children of this process are reaped here; a grandchild whose parent
    // was killed comes back to this process and is reaped next time round.
    for (const auto& [pid, parent] : tree) {
      if (parent == ::getpid()) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
}

// For the length of a test: this process is the subreaper of what the test
// starts, and every process of that tree is ended when the test is over,
// whatever it did. A tree that cannot be ended fails the test.
class EndsDescendants {
 public:
  EndsDescendants() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      throw std::runtime_error(std::string("cannot become the subreaper: ") + std::strerror(errno));
    }
  }
  EndsDescendants(const EndsDescendants&) = delete;
  EndsDescendants& operator=(const EndsDescendants&) = delete;
  ~EndsDescendants() {
    if (!end_descendants()) ADD_FAILURE() << "processes the test started outlived its end";
  }
};

}  // namespace shr::tools_test
