// An eventfd that wakes a watching thread from its poll: any thread may
// signal it, and it stays readable until drained.
#pragma once

#include "process/fd.hpp"

namespace shr::tools {

class WakeEvent {
 public:
  // Throws shr::process::ProcessError when no eventfd can be made.
  WakeEvent();

  // For the watcher's poll set: readable once signalled.
  int fd() const { return fd_.get(); }
  // Safe from any thread, and from several at once.
  void signal() const noexcept;
  // Readable no more until signalled again.
  void drain() const noexcept;

 private:
  shr::process::Fd fd_;
};

}  // namespace shr::tools
