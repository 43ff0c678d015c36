// An interrupted run is no verdict: on SIGINT, SIGTERM or SIGHUP the watcher
// kills and reaps the children still listed, removes the temporary
// directories still listed (process/interruption.hpp), and then ends the
// process as that signal would, so that a shell or CI sees an interruption.
#pragma once

#include <signal.h>

#include <thread>

#include "process/fd.hpp"

namespace shr::runner {

class InterruptWatcher {
 public:
  // Blocks the three signals in the calling thread, which must be the only
  // one yet (threads started later inherit the mask), and starts the watching
  // thread. A signal that this process ignores stays ignored. Throws
  // std::system_error when the watch cannot be set up.
  InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  // Stops watching and restores the calling thread's signal mask.
  ~InterruptWatcher();

 private:
  sigset_t previous_mask_{};
  process::Fd signals_;  // a signalfd for the three signals
  process::Fd wake_;     // an eventfd that tells the thread to stop
  std::thread thread_;
};

}  // namespace shr::runner
