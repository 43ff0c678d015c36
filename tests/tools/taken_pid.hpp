// Whether a process a test knew still runs, asked after it may have been
// reaped, when its pid may already name another process: by its start time
// (/proc/<pid>/stat field 22), recorded while it surely ran, which a later
// process given the same pid does not share; or, for the test's own
// children, by the kernel's answer, which names no pid at all.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "process/process_stat.hpp"

namespace shr::tools_test {

// True while the process that had `pid` and started at `start_ticks` is
// still there: running, stopped, or ended and not yet reaped.
inline bool still_there(pid_t pid, unsigned long long start_ticks) {
  const auto stat = shr::process::process_stat(pid);
  return stat && stat->start_ticks == start_ticks;
}

// True when this process has no child at all, ended or not.
inline bool has_no_child() {
  siginfo_t info{};
  while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return errno == ECHILD;
  }
  return false;
}

}  // namespace shr::tools_test
