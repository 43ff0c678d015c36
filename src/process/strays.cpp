#include "process/strays.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "process/directory_listing.hpp"
#include "process/pidfd.hpp"
#include "process/process_stat.hpp"
#include "process/system_error.hpp"

namespace shr::process {
namespace {

using Clock = std::chrono::steady_clock;

// How long a release or an interruption gives the strays to end.
constexpr auto kReleaseSweep = std::chrono::seconds(5);

// The names in a /proc directory that are numbers: processes, or threads.
std::vector<std::string> numeric_entries(const std::string& directory) {
  std::vector<std::string> names = list_directory(directory);
  std::erase_if(names, [](const std::string& name) {
    return name.find_first_not_of("0123456789") != std::string::npos;
  });
  return names;
}

// Every child of this process: its threads' children lists, or, on a kernel
// without them, a look at the parent of every process. Nothing when /proc
// shows nothing of this process, so that no list of it can be trusted.
std::optional<std::vector<pid_t>> children_of_this_process() {
  const pid_t self = ::getpid();
  std::vector<pid_t> children;
  bool listed = false;
  for (const std::string& task : numeric_entries("/proc/self/task")) {
    std::ifstream list("/proc/self/task/" + task + "/children");
    if (!list) continue;
    listed = true;
    for (long pid = 0; list >> pid;) children.push_back(static_cast<pid_t>(pid));
  }
  if (!listed) {
    const std::vector<std::string> processes = numeric_entries("/proc");
    if (std::find(processes.begin(), processes.end(), std::to_string(self)) == processes.end()) return std::nullopt;
    for (const std::string& pid : processes) {
      const auto child = static_cast<pid_t>(std::stol(pid));
      const auto stat = process_stat(child);
      if (stat && stat->parent == self) children.push_back(child);
    }
  }
  std::sort(children.begin(), children.end());
  children.erase(std::unique(children.begin(), children.end()), children.end());
  return children;
}

bool holds_any(pid_t pid, std::span<const ino_t> pipes) {
  if (pipes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : numeric_entries(fds)) {
    char target[64];
    const ssize_t size = ::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
    if (size <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(size));
    for (const ino_t inode : pipes) {
      if (link == "pipe:[" + std::to_string(inode) + "]") return true;
    }
  }
  return false;
}

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool is_owned_child(pid_t pid) {
  const std::vector<pid_t> owned = interruption::owned_children();
  return std::find(owned.begin(), owned.end(), pid) != owned.end();
}

// Whether the process `pidfd` names is a child of this process, ended or
// not, that nobody has reaped: the kernel's answer, which no later holder of
// its pid can change.
bool is_unreaped_child(const Fd& pidfd) {
  siginfo_t info{};
  return ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

bool stray_has_ended(const Fd& pidfd, int wait_ms) {
  pollfd ended{pidfd.get(), POLLIN, 0};
  int ready = 0;
  while ((ready = ::poll(&ended, 1, wait_ms)) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

bool reap_stray(const Fd& pidfd) {
  siginfo_t info{};
  return ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0;
}

// Kills the child `pidfd` names and reaps it once it has ended, within
// `wait_ms`; true when this call killed and reaped it. One that had ended
// already is reaped, and false returned: it ran no longer than it chose to.
bool kill_and_reap_child(const Fd& pidfd, int wait_ms) {
  if (stray_has_ended(pidfd, 0)) {
    reap_stray(pidfd);
    return false;
  }
  send_signal(pidfd.get(), SIGKILL);
  stray_has_ended(pidfd, wait_ms);
  return reap_stray(pidfd);
}

// Ends the stray that has `pid`, if it is still one: a child of this process
// that no handle owns, held by a pidfd from before either was looked at, so
// that a pid reaped by its owner and taken over meanwhile is left alone.
// True when this call reaped it. On a kernel without pidfds the pid itself
// is signalled once no handle owns it: a stray's pid stays its own until this
// process reaps it, as nobody else does.
bool end_stray(pid_t pid, std::span<const ino_t> watched, Clock::time_point deadline, bool spare_owned,
               Sweep& result) {
  errno = 0;
  const Fd pidfd = open_pidfd(pid);
  if (!pidfd.valid() && errno != ENOSYS) return false;  // gone already
  if (pidfd.valid() && !is_unreaped_child(pidfd)) return false;
  if (spare_owned && is_owned_child(pid)) return false;
  if (holds_any(pid, watched)) result.held_watched = true;
  if (pidfd.valid()) return kill_and_reap_child(pidfd, ms_left(deadline));
  ::kill(pid, SIGKILL);
  for (;;) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped != 0) return reaped == pid;
    if (Clock::now() >= deadline) return false;
    ::usleep(1000);
  }
}

// Without /proc: reaps the strays that have ended by themselves, then says
// whether any child of this process remains, which nothing here can name.
void sweep_unseen(bool spare_owned, Sweep& result) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      result.unseen = errno != ECHILD;
      return;
    }
    // An ended child that a handle owns is its owner's to reap, and hides
    // whatever else remains.
    if (info.si_pid == 0 || (spare_owned && is_owned_child(info.si_pid))) {
      result.unseen = true;
      return;
    }
    siginfo_t reaped{};
    ::waitid(P_PID, static_cast<id_t>(info.si_pid), &reaped, WEXITED | WNOHANG);
  }
}

// One sweep. `spare_owned` spares what handles own; an interruption spares
// nothing, since every owned child is being ended too.
Sweep sweep(std::span<const ino_t> watched, Clock::time_point deadline, bool spare_owned) noexcept {
  Sweep result;
  try {
    for (;;) {
      const std::optional<std::vector<pid_t>> children = children_of_this_process();
      if (!children) {
        sweep_unseen(spare_owned, result);
        return result;
      }
      std::vector<pid_t> strays = *children;
      if (spare_owned) std::erase_if(strays, is_owned_child);
      if (strays.empty()) return result;
      if (Clock::now() >= deadline) {
        result.complete = false;
        return result;
      }
      for (const pid_t pid : strays) {
        if (end_stray(pid, watched, deadline, spare_owned, result)) ++result.ended;
      }
    }
  } catch (...) {  // out of memory while listing: the release sweeps again
    result.complete = false;
    return result;
  }
}

}  // namespace

StrayReaper::StrayReaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw_errno();
  interruption::Hold hold;
  // Not in turn with other sweeps: the cleanup runs with the list of owned
  // children locked, which a sweep in progress may be waiting for.
  on_interrupt_ = hold.add([] { sweep({}, Clock::now() + kReleaseSweep, false); });
}

StrayReaper::~StrayReaper() {
  on_interrupt_ = {};
  const std::lock_guard lock(sweeping_);
  sweep({}, Clock::now() + kReleaseSweep, true);
}

Sweep StrayReaper::end_strays(std::span<const ino_t> watched, Clock::time_point deadline) {
  const std::lock_guard lock(sweeping_);
  return sweep(watched, deadline, true);
}

std::optional<ino_t> pipe_inode(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  return info.st_ino;
}

}  // namespace shr::process
