#include "stop_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "process/pidfd.hpp"

namespace shr::tools {
namespace {

// A request is a kind byte and an id; a hold carries the pidfd as
// SCM_RIGHTS and is answered with one byte, a release is not answered.
constexpr char kHold = 'H';
constexpr char kRelease = 'R';
constexpr char kHeld = 'y';
constexpr char kRefused = 'n';
constexpr std::size_t kRequestSize = 1 + sizeof(std::uint64_t);
constexpr int kTerminalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct Entry {
  std::uint64_t id;
  int pidfd;  // -1: free
};

[[noreturn]] void throw_start_error() {
  throw std::system_error(errno, std::generic_category(), "cannot start the stop guard");
}

// A descriptor of 0, 1 or 2 would take in what this process later writes to
// a standard stream it had closed.
shr::process::Fd above_standard_streams(int fd) {
  if (fd > 2) return shr::process::Fd(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (moved < 0) throw_start_error();
  return shr::process::Fd(moved);
}

// What follows runs in the guard, a forked child: async-signal-safe calls
// only, and no allocation.

// Blocked in the parent across the fork, so that one sent to the guard
// before it ignores them waits, and is then dropped.
void ignore_terminal_signals(const sigset_t& before) noexcept {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  for (const int signal : kTerminalSignals) ::sigaction(signal, &ignore, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The soak's own end of the socket, or another guard's, kept here would hide
// the end of file that tells the guard its soak is gone. close_range came
// with Linux 5.9; before it, one by one.
void close_all_but(int keep) noexcept {
  if ((keep == 0 || ::close_range(0, static_cast<unsigned>(keep) - 1, 0) == 0) &&
      ::close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0) {
    return;
  }
  rlimit limit{};
  const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (rlim_t fd = 0; fd < most && fd < 65536; ++fd) {
    if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
  }
}

// The descriptor that came with a request, or -1; any more are closed.
int take_descriptor(msghdr& message) noexcept {
  int taken = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof fd, sizeof fd);
      if (taken < 0) {
        taken = fd;
      } else {
        ::close(fd);
      }
    }
  }
  return taken;
}

bool store(Entry (&held)[kMostHeld], std::uint64_t id, int pidfd) noexcept {
  if (pidfd < 0) return false;
  for (Entry& entry : held) {
    if (entry.pidfd < 0) {
      entry = {id, pidfd};
      return true;
    }
  }
  ::close(pidfd);
  return false;
}

void drop(Entry (&held)[kMostHeld], std::uint64_t id) noexcept {
  for (Entry& entry : held) {
    if (entry.pidfd >= 0 && entry.id == id) {
      ::close(entry.pidfd);
      entry.pidfd = -1;
    }
  }
}

[[noreturn]] void guard(int socket, const sigset_t& mask) noexcept {
  ignore_terminal_signals(mask);
  close_all_but(socket);
  Entry held[kMostHeld];
  for (Entry& entry : held) entry = {0, -1};
  for (;;) {
    char request[kRequestSize + 1];  // one byte more, to tell a longer message
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec part{request, sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) break;  // the soak's end is closed: it is gone
    int pidfd = take_descriptor(message);
    std::uint64_t id = 0;
    const bool whole = static_cast<std::size_t>(size) == kRequestSize && (message.msg_flags & MSG_TRUNC) == 0;
    if (whole) std::memcpy(&id, request + 1, sizeof id);
    if (whole && request[0] == kRelease) drop(held, id);
    if (request[0] == kHold) {
      const char answer = whole && store(held, id, std::exchange(pidfd, -1)) ? kHeld : kRefused;
      ::send(socket, &answer, 1, MSG_NOSIGNAL);
    }
    if (pidfd >= 0) ::close(pidfd);
  }
  for (const Entry& entry : held) {
    if (entry.pidfd < 0) continue;
    shr::process::send_signal(entry.pidfd, SIGCONT);
    ::close(entry.pidfd);
  }
  ::_exit(0);
}

}  // namespace

StopGuard::StopGuard() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) throw_start_error();
  shr::process::Fd guard_end(ends[1]);
  shr::process::Fd soak_end = above_standard_streams(ends[0]);
  sigset_t terminal;
  sigset_t before;
  ::sigemptyset(&terminal);
  for (const int signal : kTerminalSignals) ::sigaddset(&terminal, signal);
  ::pthread_sigmask(SIG_BLOCK, &terminal, &before);
  pid_ = ::fork();
  const int error = errno;
  if (pid_ == 0) guard(guard_end.get(), before);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (pid_ < 0) throw_start_error();
  socket_ = std::move(soak_end);
}

StopGuard::~StopGuard() {
  socket_.reset();
  // ECHILD: someone reaped it already.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool StopGuard::hold(std::uint64_t id, const shr::process::Fd& pidfd) {
  if (!pidfd.valid()) return false;
  const std::lock_guard lock(mutex_);
  if (!send(kHold, id, &pidfd)) return false;
  char answer = 0;
  ssize_t size = 0;
  do {
    size = ::recv(socket_.get(), &answer, 1, 0);
  } while (size < 0 && errno == EINTR);
  if (size != 1) {
    broken_ = true;
    return false;
  }
  return answer == kHeld;
}

bool StopGuard::release(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  return send(kRelease, id, nullptr);
}

// With the mutex held.
bool StopGuard::send(char kind, std::uint64_t id, const shr::process::Fd* pidfd) {
  if (broken_) return false;
  char request[kRequestSize];
  request[0] = kind;
  std::memcpy(request + 1, &id, sizeof id);
  iovec part{request, sizeof request};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (pidfd != nullptr) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = pidfd->get();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  ssize_t size = 0;
  do {
    size = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
  } while (size < 0 && errno == EINTR);
  if (size == static_cast<ssize_t>(sizeof request)) return true;
  broken_ = true;
  return false;
}

}  // namespace shr::tools
