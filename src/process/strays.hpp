// Strays: processes that the children of this process start and leave
// behind, a daemon that detached itself or a helper that outlived its parent.
// While a StrayReaper lives, this process is the subreaper of its
// descendants, so every such process comes back to it instead of to init,
// and can be ended with the run rather than left running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>

#include "process/interruption.hpp"

namespace shr::process {

// What one sweep found and ended.
struct Sweep {
  int ended = 0;              // strays killed and reaped
  bool held_watched = false;  // one of them held a watched pipe open
  bool complete = true;       // false: the deadline came first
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
  // is found sets held_watched.
  Sweep end_strays(std::span<const ino_t> watched, std::chrono::steady_clock::time_point deadline);

 private:
  interruption::Registration on_interrupt_;
};

// The inode of the pipe behind `fd`, which both its ends share; nothing when
// `fd` is not a pipe.
std::optional<ino_t> pipe_inode(int fd);

}  // namespace shr::process
