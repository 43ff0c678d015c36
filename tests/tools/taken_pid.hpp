// Giving a chosen pid to a new process, as the kernel gives a freed pid to
// whatever process comes next: how the tests stage a pid whose first owner
// ended unseen and another took it over. Root alone may choose the next pid
// (/proc/sys/kernel/ns_last_pid), and any other process of the machine may
// take it first: callers skip when it cannot be staged.
//
// Choosing the next pid winds back the counter every process of the PID
// namespace draws from, so that freed pids come back at once to whatever
// starts next, far sooner than anyone expects. The tests that do it run
// alone (suites named *StagedPid, tests/tools/CMakeLists.txt), and the
// counter is wound forward again when they are done.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "process/child.hpp"

namespace shr::tools_test {

class PidCounter {
 public:
  PidCounter() { note_where_it_stands(); }
  PidCounter(const PidCounter&) = delete;
  PidCounter& operator=(const PidCounter&) = delete;
  // Back where the kernel would have it had nobody chosen.
  ~PidCounter() {
    if (highest_ > 0) write(highest_);
  }

  // Makes the kernel give `pid` to the next process started, as far as it is
  // free. False when the next pid cannot be chosen here.
  bool next_is(pid_t pid) {
    note_where_it_stands();
    return write(pid - 1);
  }

 private:
  void note_where_it_stands() {
    std::ifstream last("/proc/sys/kernel/ns_last_pid");
    pid_t now = 0;
    if (last >> now) highest_ = std::max(highest_, now);
  }


  static bool write(pid_t last_pid) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    return static_cast<bool>(last << last_pid << std::flush);
  }

  pid_t highest_ = 0;
};

// `/bin/sh -c script` started with the pid `pid`, where it could be staged
// in a few tries; nothing otherwise.
inline std::optional<shr::process::Child> started_with_pid(pid_t pid, const std::string& script) {
  PidCounter counter;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!counter.next_is(pid)) return std::nullopt;
    shr::process::Child child = shr::process::Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}});
    if (child.id() == pid) return child;
    child.kill();
    child.wait();
  }
  return std::nullopt;
}

}  // namespace shr::tools_test
