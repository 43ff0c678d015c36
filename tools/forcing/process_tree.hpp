// Reading one process's children, arguments and environment from /proc, for
// telling apart the processes a copy of the check starts. Every function
// answers for a process that is gone, or whose files this one may not read,
// as for one without children or a command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/fd.hpp"

namespace shr::tools {

// The children of every thread of `pid` (/proc/<pid>/task/<tid>/children,
// or, on a kernel without those files, every process's parent): a child
// belongs to the thread that started it.
std::vector<pid_t> children_of(pid_t pid);

// The process's arguments, program first; nullopt when it cannot be read.
std::optional<std::vector<std::string>> command_line_of(pid_t pid);

// The value of the environment variable `name` the process started with
// (/proc/<pid>/environ); nullopt when it has none, or the environment
// cannot be read whole within kLargestEnvironment bytes.
inline constexpr std::size_t kLargestEnvironment = std::size_t{1} << 20;
std::optional<std::string> environment_value(pid_t pid, std::string_view name);

// The parent named in /proc/<pid>/stat; nullopt when it cannot be read.
std::optional<pid_t> parent_of(pid_t pid);

// The state letter of /proc/<pid>/stat ('R', 'S', 'T' for stopped, 'Z', ...);
// nullopt when it cannot be read.
std::optional<char> state_of(pid_t pid);

// A pidfd for `pid`; an invalid Fd when the process is gone.
shr::process::Fd open_pidfd(pid_t pid);

// Sends `signal` through `pidfd`, which never names a process that took over
// the pid. False when the process has ended or the signal was refused.
bool send_signal(const shr::process::Fd& pidfd, int signal);

}  // namespace shr::tools
