#include "process/strays.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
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
// without them, a look at the parent of every process.
std::vector<pid_t> children_of_this_process() {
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
    for (const std::string& pid : numeric_entries("/proc")) {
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

// One sweep. `owned` is what to spare; an interruption spares nothing, since
// every owned child is being ended too.
Sweep sweep(std::span<const ino_t> watched, Clock::time_point deadline, bool spare_owned) noexcept {
  Sweep result;
  try {
    for (;;) {
      std::vector<pid_t> strays = children_of_this_process();
      if (spare_owned) {
        const std::vector<pid_t> owned = interruption::owned_children();
        std::erase_if(strays, [&](pid_t pid) {
          return std::find(owned.begin(), owned.end(), pid) != owned.end();
        });
      }
      if (strays.empty()) return result;
      if (Clock::now() >= deadline) {
        result.complete = false;
        return result;
      }
      // A stray is a child of this process that nobody else reaps, so its
      // pid stays its own until the reap below, even once it has ended.
      for (const pid_t pid : strays) {
        if (holds_any(pid, watched)) result.held_watched = true;
        const Fd pidfd = open_pidfd(pid);
        kill_and_reap(pid, pidfd.get(), ms_left(deadline));
        ++result.ended;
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
  on_interrupt_ = hold.add([] { sweep({}, Clock::now() + kReleaseSweep, false); });
}

StrayReaper::~StrayReaper() {
  on_interrupt_ = {};
  sweep({}, Clock::now() + kReleaseSweep, true);
}

Sweep StrayReaper::end_strays(std::span<const ino_t> watched, Clock::time_point deadline) {
  return sweep(watched, deadline, true);
}

std::optional<ino_t> pipe_inode(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  return info.st_ino;
}

}  // namespace shr::process
