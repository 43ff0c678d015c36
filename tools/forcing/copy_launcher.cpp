// soak_copy PARENT PROGRAM [ARG...]: runs one copy of the check under the
// soak's mailbox filter (mailbox_filter.hpp), and keeps it whole should the
// soak die.
//
// It forks the check: the child loads the filter and hands the filter's
// descriptor to this process, which passes it on to the soak over the socket
// it was given as descriptor 3, with the check's pid, or, where the kernel
// refused the filter, the error's number in place of a descriptor (the check
// runs either way); the child then becomes the program. This process stays
// outside the filter, as the check's parent and the subreaper of all it
// starts, and:
//   - passes SIGINT, SIGTERM and SIGHUP on to the check;
//   - should the soak die (PR_SET_PDEATHSIG), answers every call the filter
//     sends from then on, so that nothing of the copy finds its calls
//     failing, and tells the check to end (SIGTERM), which ends every
//     process of its target;
//   - once the check has ended, ends as the check did: the same exit status,
//     or the same signal. Whatever the check left (a process a target
//     detached that came here, because it killed the check) then goes to the
//     soak, the subreaper of its copies, which ends it and counts it as left
//     over; should the soak be gone, this process ends it first.
// Its own status, where it cannot start the check: 127.
#include <errno.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forcing/copy_launcher.hpp"
#include "forcing/descriptor_passing.hpp"
#include "forcing/mailbox_filter.hpp"
#include "forcing/process_tree.hpp"

namespace {

constexpr int kSoak = 3;
// The signal this process gets when the soak dies.
constexpr int kSoakDied = SIGUSR1;

// The child: loads the filter, hands over its descriptor, runs the check.
[[noreturn]] void become_check(int socket, char** argv) {
  // Killed outright, this process would leave the check to end by itself.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) ::_exit(127);
  int error = 0;
  int fd = -1;
  try {
    fd = shr::tools::load_mailbox_filter(shr::tools::mailbox_filter_program());
    if (fd < 0) error = -fd;
  } catch (const std::exception& failed) {
    std::fprintf(stderr, "soak_copy: %s\n", failed.what());
    error = EINVAL;
  }
  const unsigned char byte = static_cast<unsigned char>(error > 255 ? 255 : error);
  if (!shr::tools::send_with_descriptor(socket, &byte, 1, fd)) ::_exit(127);
  if (fd >= 0) ::close(fd);
  ::close(socket);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(argv[0], argv);
  std::fprintf(stderr, "soak_copy: cannot run %s: %s\n", argv[0], std::strerror(errno));
  ::_exit(127);
}

// Every call the filter sends runs at once: the soak that held them is gone.
void answer_all(int notifications) {
  seccomp_notif call{};
  while (::ioctl(notifications, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) {
    seccomp_notif_resp response{};
    response.id = call.id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(notifications, SECCOMP_IOCTL_NOTIF_SEND, &response);
    pollfd more{notifications, POLLIN, 0};
    if (::poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) break;
    call = {};
  }
}

// Ends every child left, and reaps them. A child's pid names it until it is
// reaped, so a pid read from the process list is safe to signal.
void end_the_rest() {
  for (;;) {
    bool killed = false;
    for (const pid_t child : shr::tools::children_of(::getpid())) killed = ::kill(child, SIGKILL) == 0 || killed;
    const pid_t ended = ::waitpid(-1, nullptr, killed ? 0 : WNOHANG);
    if (ended < 0 && errno == ECHILD) return;
    // A child that came after the look is found at the next.
    if (ended == 0) ::usleep(1000);
  }
}

[[noreturn]] void end_as(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "soak_copy: usage: soak_copy PARENT PROGRAM [ARG...]\n");
    return 127;
  }
  const long parent = std::strtol(argv[1], nullptr, 10);
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, kSoakDied}) sigaddset(&handled, signal);
  if (::sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) return 127;
  if (::prctl(PR_SET_PDEATHSIG, kSoakDied) != 0 || ::getppid() != parent) return 127;
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 127;
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
  int pair[2];
  if (signals < 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 127;

  const pid_t check = ::fork();
  if (check < 0) return 127;
  if (check == 0) {
    ::close(pair[0]);
    ::close(kSoak);
    become_check(pair[1], argv + 2);
  }
  ::close(pair[1]);
  unsigned char error = EPIPE;
  int notifications = -1;
  if (!shr::tools::receive_with_descriptor(pair[0], &error, 1, notifications)) error = EPIPE;
  ::close(pair[0]);
  const shr::tools::LauncherMessage told{.error = error, .check = check};
  if (!shr::tools::send_with_descriptor(kSoak, &told, sizeof told, error == 0 ? notifications : -1)) {
    ::kill(check, SIGKILL);
  }
  ::close(kSoak);

  bool soak_gone = false;
  int status = 0;
  for (;;) {
    const bool answering = soak_gone && notifications >= 0;
    pollfd ready[2] = {{signals, POLLIN, 0}, {answering ? notifications : -1, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) break;
    if ((ready[1].revents & POLLIN) != 0) answer_all(notifications);
    if ((ready[0].revents & POLLIN) == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == kSoakDied) {
      soak_gone = true;
      ::kill(check, SIGTERM);
    } else if (signal != SIGCHLD) {
      ::kill(check, signal);
    } else if (::waitpid(check, &status, WNOHANG) == check) {
      break;
    }
  }
  // The check has ended. With the soak gone, nothing of it waits on the
  // filter any more but what it left, which ends now; answer what those may
  // still send. Else the soak, their next subreaper, ends and counts them.
  // A soak that died as the check ended has not been told yet.
  if (::getppid() != parent) soak_gone = true;
  if (soak_gone) {
    if (notifications >= 0) answer_all(notifications);
    end_the_rest();
  }
  end_as(status);
}
