#include "stop_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "process/pidfd.hpp"
#include "watcher_priority.hpp"

namespace shr::tools {
namespace {

// A request is a kind byte and an id; a hold carries the pidfd as
// SCM_RIGHTS and is answered with one byte, a release is not answered.
constexpr char kHold = 'H';
constexpr char kRelease = 'R';
constexpr char kHeld = 'y';
constexpr char kRefused = 'n';
// The guard's first message: the scheduling it got.
constexpr char kRealTime = 'r';
constexpr char kRaised = 'a';
constexpr char kOrdinary = 'o';
constexpr std::size_t kRequestSize = 1 + sizeof(std::uint64_t);
constexpr int kTerminalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct Entry {
  std::uint64_t id;
  int pidfd;                    // -1: free
  pid_t pid;                    // as the pidfd named it when held; 0: ended then
  std::int64_t stopped_since;   // ns, when first seen stopped; 0: not seen stopped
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

std::int64_t now_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes `number` (not negative) at `at`; returns the end.
char* put_number(char* at, long number) noexcept {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// The first bytes of /proc/<first><number><last>, NUL-ended; false when it
// cannot be read.
bool read_proc(const char* first, long number, const char* last, char (&into)[512]) noexcept {
  char path[64] = "/proc/";
  char* at = path + 6;
  for (; *first != '\0'; ++first) *at++ = *first;
  at = put_number(at, number);
  for (; *last != '\0'; ++last) *at++ = *last;
  *at = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t size = ::read(fd, into, sizeof into - 1);
  ::close(fd);
  if (size <= 0) return false;
  into[size] = '\0';
  return true;
}

// The pid a pidfd stands for, from its fdinfo's "Pid:" line: 0 for a
// process that has ended (the kernel writes -1), or when it cannot be read.
pid_t pid_of(int pidfd) noexcept {
  char info[512];
  if (!read_proc("self/fdinfo/", pidfd, "", info)) return 0;
  const char* line = std::strstr(info, "\nPid:\t");
  if (line == nullptr) return 0;
  long pid = 0;
  for (const char* digit = line + 6; *digit >= '0' && *digit <= '9'; ++digit) pid = pid * 10 + (*digit - '0');
  return static_cast<pid_t>(pid);
}

// Whether /proc shows the process stopped (state T); false when gone.
bool shown_stopped(pid_t pid) noexcept {
  char stat[512];
  if (!read_proc("", pid, "/stat", stat)) return false;
  const char* name_end = std::strrchr(stat, ')');
  return name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'T';
}

// A process held again under another id (the listener, held while the
// events' reader may stop it, then with its stopped tree) keeps the time it
// was first seen stopped: its stop began then, not at the second hold.
bool store(Entry (&held)[kMostHeld], std::uint64_t id, int pidfd) noexcept {
  if (pidfd < 0) return false;
  const pid_t pid = pid_of(pidfd);
  std::int64_t stopped_since = 0;
  Entry* free = nullptr;
  for (Entry& entry : held) {
    if (entry.pidfd < 0) {
      if (free == nullptr) free = &entry;
    } else if (pid > 0 && entry.pid == pid && entry.stopped_since != 0) {
      stopped_since = entry.stopped_since;
    }
  }
  if (free == nullptr) {
    ::close(pidfd);
    return false;
  }
  *free = {id, pidfd, pid, stopped_since};
  return true;
}

void drop(Entry (&held)[kMostHeld], std::uint64_t id) noexcept {
  for (Entry& entry : held) {
    if (entry.pidfd >= 0 && entry.id == id) {
      ::close(entry.pidfd);
      entry.pidfd = -1;
    }
  }
}

bool holds_any(const Entry (&held)[kMostHeld]) noexcept {
  for (const Entry& entry : held) {
    if (entry.pidfd >= 0 && entry.pid > 0) return true;
  }
  return false;
}

// Resumes each process held that has been seen stopped for `longest` less
// two ticks: it was stopped up to a tick before it was first seen so, and
// this look may come up to a tick after the one that first could resume it.
void bound_stops(Entry (&held)[kMostHeld], std::int64_t longest, std::int64_t tick) noexcept {
  const std::int64_t now = now_ns();
  for (Entry& entry : held) {
    if (entry.pidfd < 0 || entry.pid <= 0) continue;
    if (!shown_stopped(entry.pid)) {
      entry.stopped_since = 0;
    } else if (entry.stopped_since == 0) {
      entry.stopped_since = now;
    } else if (now - entry.stopped_since >= longest - 2 * tick) {
      shr::process::send_signal(entry.pidfd, SIGCONT);
      entry.stopped_since = 0;
    }
  }
}

// Above the copies, so that a busy machine cannot keep it from a bound.
char raise_priority() noexcept {
  sched_param real_time{};
  real_time.sched_priority = 1;
  if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &real_time) == 0) return kRealTime;
  return ::setpriority(PRIO_PROCESS, 0, kWatcherNice) == 0 ? kRaised : kOrdinary;
}

// One request from the soak, handled; false once the soak's end is closed.
bool take_request(int socket, Entry (&held)[kMostHeld]) noexcept {
  char request[kRequestSize + 1];  // one byte more, to tell a longer message
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{request, sizeof request};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  if (size < 0 && errno == EINTR) return true;
  if (size <= 0) return false;  // the soak's end is closed: it is gone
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
  return true;
}

[[noreturn]] void guard(int socket, const sigset_t& mask, std::chrono::milliseconds longest_stop) noexcept {
  ignore_terminal_signals(mask);
  close_all_but(socket);
  const char priority = raise_priority();
  ::send(socket, &priority, 1, MSG_NOSIGNAL);
  Entry held[kMostHeld];
  for (Entry& entry : held) entry = {0, -1, 0, 0};
  const std::int64_t longest = std::chrono::nanoseconds(longest_stop).count();
  const std::int64_t tick = std::chrono::nanoseconds(kGuardTick).count();
  const int tick_ms = static_cast<int>(kGuardTick.count());
  std::int64_t last_look = now_ns();
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, holds_any(held) ? tick_ms : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && !take_request(socket, held)) break;
    if (now_ns() - last_look >= tick) {
      bound_stops(held, longest, tick);
      last_look = now_ns();
    }
  }
  for (const Entry& entry : held) {
    if (entry.pidfd < 0) continue;
    shr::process::send_signal(entry.pidfd, SIGCONT);
    ::close(entry.pidfd);
  }
  ::_exit(0);
}

}  // namespace

StopGuard::StopGuard(std::chrono::milliseconds longest_stop) {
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
  if (pid_ == 0) guard(guard_end.get(), before, longest_stop);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  if (pid_ < 0) throw_start_error();
  socket_ = std::move(soak_end);
  guard_end.reset();
  char priority = 0;
  ssize_t size = 0;
  do {
    size = ::recv(socket_.get(), &priority, 1, 0);
  } while (size < 0 && errno == EINTR);
  if (size != 1) {
    if (size == 0) errno = EPIPE;
    const int failure = errno;
    socket_.reset();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = failure;
    throw_start_error();
  }
  priority_ = priority == kRealTime ? GuardPriority::real_time
              : priority == kRaised ? GuardPriority::raised
                                    : GuardPriority::ordinary;
}

const char* guard_priority_text(GuardPriority priority) {
  switch (priority) {
    case GuardPriority::real_time: return "a guard at real-time priority";
    case GuardPriority::raised: return "a guard above the copies' priority";
    case GuardPriority::ordinary: break;
  }
  return "a guard at the copies' priority";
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
