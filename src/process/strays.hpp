// Strays: processes that the children of this process start and leave
// behind, a daemon that detached itself or a helper that outlived its parent.
// While a StrayReaper lives, this process is the subreaper of its
// descendants, so every such process comes back to it instead of to init,
// and can be ended with the run rather than left running.
//
// Strays are found in /proc. Where /proc shows nothing of this process (not
// mounted, or another filesystem in its place), none can be found, and a
// sweep says so instead of claiming that none is left: the kernel still
// tells, without /proc, whether this process has any child at all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <span>

#include "process/interruption.hpp"

namespace shr::process {

// What one sweep found and ended.
struct Sweep {
  // Strays found running, then killed and reaped by this sweep; one that had
  // ended by itself is reaped as well, but not counted.
  int ended = 0;
  bool held_watched = false;  // one of them held a watched pipe open
  bool complete = true;       // false: the deadline came first
  // True when /proc shows nothing of this process while some child of it
  // remains (the kernel does not say whether a handle owns it): a stray may
  // still run, and this process cannot name it to end it.
  bool unseen = false;
};

class StrayReaper {
 public:
  // Makes this process the subreaper of its descendants; an interruption of
  // the process (process/interruption.hpp) ends every stray, and so does the
  // release of the reaper. Throws ProcessError when the kernel refuses.
  StrayReaper();
  StrayReaper(const StrayReaper&) = delete;
  StrayReaper& operator=(const StrayReaper&) = delete;
  // Ends every stray, as end_strays, within a few seconds.
  ~StrayReaper();

  // Kills and reaps every child of this process that no handle owns
  // (interruption::owned_children), again as long as their own children come
  // back in turn, until none is left or the deadline has passed. A stray that
  // holds one of the `watched` pipes (by inode, see pipe_inode) open when it
  // is found sets held_watched. Safe from any thread, also while other
  // threads start and reap children of their own: a stray is signalled only
  // through a pidfd opened while it was seen to be this process's child and
  // owned by no handle, so a pid reaped and taken over meanwhile is left
  // alone; sweeps made at once take turns.
  Sweep end_strays(std::span<const ino_t> watched, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex sweeping_;
  interruption::Registration on_interrupt_;
};

// The inode of the pipe behind `fd`, which both its ends share; nothing when
// `fd` is not a pipe.
std::optional<ino_t> pipe_inode(int fd);

}  // namespace shr::process
