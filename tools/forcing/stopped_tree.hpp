// The listener's whole process tree while the soak holds it stopped: the
// listener itself and every descendant, so that a listener that works in a
// child (a wrapper script that does not exec, a program that forks) is held
// as surely as one that works alone.
//
// The root is stopped first, so that it cannot start children unseen; then
// the tree is walked again and again, stopping each process not yet held,
// until a walk finds nothing new and no process held can run (cannot_run).
// Only then does the stop count as taken. A child is taken
// through a pidfd opened once it is known to be a held process's child, so a
// signal never reaches a process that took over a pid. Every process held is
// resumed on every path: by resume(), and when the tree is dropped.
//
// A StopGuard, when given, is told of every process held and of its
// release, so that a soak killed outright leaves nothing stopped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process/fd.hpp"

namespace shr::tools {

class StopGuard;

class StoppedTree {
 public:
  StoppedTree(pid_t root, shr::process::Fd root_pidfd, StopGuard* guard);
  StoppedTree(const StoppedTree&) = delete;
  StoppedTree& operator=(const StoppedTree&) = delete;
  ~StoppedTree() { resume(); }

  // Stops the tree and waits until it holds still, at most until `bound`.
  // nullopt when it took; otherwise why not, and nothing stays stopped:
  //   "the stop was refused: <system's description>"
  //   "the listener had ended"
  //   "the listener's processes did not all stop within the bound"
  std::optional<std::string> stop(std::chrono::steady_clock::time_point bound);

  // Whether every process held is still stopped, or has ended: false when
  // something resumed one behind the soak's back.
  bool still_stopped() const;

  // Resumes every process held, the root first, and releases the guard's
  // entry, even for a stop that failed. Safe to call again.
  void resume() noexcept;

  // Whether a stop holds processes that resume() has not resumed yet.
  bool held() const { return stopped_; }

  // How many processes were held by the last stop.
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    pid_t pid;
    shr::process::Fd pidfd;
  };

  bool hold(pid_t pid, shr::process::Fd pidfd);
  bool stop_new_children();
  void tell_guard(const shr::process::Fd& pidfd);
  std::uint64_t guard_id() const;

  StopGuard* guard_;
  std::vector<Held> held_;
  bool stopped_ = false;
  bool guard_told_ = false;  // the guard holds an entry under guard_id()
  std::optional<std::string> refused_;  // why a child refused its stop
};

// Whether the process, sent SIGSTOP, can run no more of its own code: it
// shows a stopped state ('T', or 't' under a tracer), is in uninterruptible
// sleep ('D', from which it stops before its code runs again), or is gone
// or a zombie.
bool cannot_run(pid_t pid, const shr::process::Fd& pidfd);

}  // namespace shr::tools
