// Process descriptors (pidfds): a handle on one process that no later process
// can inherit, unlike its pid, which is free for reuse once it is reaped.
#pragma once

#include <sys/types.h>

#include "process/fd.hpp"

namespace shr::process {

// A pidfd for `pid`, close-on-exec and above the standard streams; invalid
// when the kernel has no pidfds or the process is gone.
Fd open_pidfd(pid_t pid);

// pidfd_send_signal: 0, or -1 with errno set.
int send_signal(int pidfd, int signal);

// Kills the process (through its pidfd when `pidfd` is valid, else by pid),
// waits up to `wait_ms` for it to end and reaps it unless someone else has.
// Errors are ignored: this runs where nothing can be done about them.
void kill_and_reap(pid_t pid, int pidfd, int wait_ms) noexcept;

}  // namespace shr::process
