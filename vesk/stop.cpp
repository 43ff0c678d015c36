#include "stop.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "atomic_file.hpp"
#include "failure.hpp"
#include "listener_lock.hpp"
#include "session_dir.hpp"
#include "unique_fd.hpp"

namespace vesk {
namespace {

// A descriptor that refers to one process, not to whichever process later
// gets its pid: it turns readable when that process has exited.
std::optional<UniqueFd> open_process(pid_t pid) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (fd) return fd;
  if (errno == ESRCH) return std::nullopt;
  throw_system_error("cannot watch the listener (pid " + std::to_string(pid) + ")");
}

struct RunningListener {
  pid_t pid;
  UniqueFd process;
};

// The pid read from the lock may have ended and been reused before the
// descriptor was opened; the lock, tested again, tells whether the descriptor
// refers to the listener that holds it.
std::optional<RunningListener> find_listener(const SessionPaths& paths) {
  for (;;) {
    const auto pid = running_listener(paths);
    if (!pid) return std::nullopt;
    auto process = open_process(*pid);
    if (process && running_listener(paths) == pid) return RunningListener{*pid, std::move(*process)};
  }
}

bool wait_for_exit(const UniqueFd& process) {
  using std::chrono::milliseconds;
  const int timeout_ms = static_cast<int>(milliseconds(stop_timeout).count());
  pollfd entry{process.get(), POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw_system_error("cannot wait for the listener to exit");
  }
}

}  // namespace

int run_stop(const std::string& session) {
  const SessionPaths paths = open_session(session);
  const auto listener = find_listener(paths);
  if (!listener) {
    std::fprintf(stderr, "vesk: no listener is running for session %s\n", in_quotes(session).c_str());
    return 0;
  }
  const pid_t pid = listener->pid;
  write_file_atomically(paths.dir, paths.stop_request_name(pid), std::to_string(::getpid()) + "\n");
  if (!wait_for_exit(listener->process))
    throw Failure("the listener of session " + in_quotes(session) + " (pid " + std::to_string(pid) +
                  ") did not exit within " + std::to_string(stop_timeout.count()) + " s");
  // Gone already when the listener saw it; there only when it ended otherwise.
  remove_file(paths.stop_request(pid));
  return 0;
}

}  // namespace vesk
