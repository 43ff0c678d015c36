/*
 * Wraps the pidfd system calls; a pidfd that cannot be had comes back as an invalid Fd, and
 * kill_and_reap then works by pid instead.
 */
#include "process/pidfd.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shr::process {

// Through syscall: glibc 2.36's <sys/pidfd.h> declares these without C linkage.
Fd open_pidfd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return Fd();
  try {
    return above_standard_streams(fd);
  } catch (...) {
    return Fd();
  }
}

int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

void kill_and_reap(pid_t pid, int pidfd, int wait_ms) noexcept {
  if (pidfd >= 0) {
    send_signal(pidfd, SIGKILL);
    pollfd ended{pidfd, POLLIN, 0};
    ::poll(&ended, 1, wait_ms);
    // WNOHANG keeps the reap from blocking when the poll timed out: a process that has not ended
    // by then stays unreaped.
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    return;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, WNOHANG);
}

}  // namespace shr::process
