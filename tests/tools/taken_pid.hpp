// Giving a chosen pid to a new process, as the kernel gives a freed pid to
// whatever process comes next: how the tests stage a pid whose first owner
// ended unseen and another took it over. Root alone may choose the next pid
// (/proc/sys/kernel/ns_last_pid), and any other process of the machine may
// take it first: callers skip when it cannot be staged.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "process/child.hpp"

namespace shr::tools_test {

// Makes the kernel give `pid` to the next process started, as far as it is
// free. False when the next pid cannot be chosen here.
inline bool next_pid_is(pid_t pid) {
  std::ofstream last("/proc/sys/kernel/ns_last_pid");
  return static_cast<bool>(last << pid - 1 << std::flush);
}

// `/bin/sh -c script` started with the pid `pid`, where it could be staged
// in a few tries; nothing otherwise.
inline std::optional<shr::process::Child> started_with_pid(pid_t pid, const std::string& script) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!next_pid_is(pid)) return std::nullopt;
    shr::process::Child child = shr::process::Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}});
    if (child.id() == pid) return child;
    child.kill();
    child.wait();
  }
  return std::nullopt;
}

}  // namespace shr::tools_test
