// What /proc/<pid>/stat tells of one process: its state, its parent, and
// when it started, which with its pid tells it from a later process given
// the same pid once the first is reaped.
#pragma once

#include <sys/types.h>

#include <optional>

namespace shr::process {

struct ProcessStat {
  char state = 0;                    // 'R', 'S', 'T' for stopped, 'Z', ...
  pid_t parent = 0;
  unsigned long long start_ticks = 0;  // clock ticks since boot (sysconf(_SC_CLK_TCK))
};

// nullopt when the process is gone or the file cannot be read or parsed.
std::optional<ProcessStat> process_stat(pid_t pid);

// The boot-time clock now, in the ticks start_ticks counts: a process whose
// start_ticks is above it started later.
unsigned long long boot_ticks_now();

}  // namespace shr::process
