// Turns SIGINT, SIGTERM and SIGHUP (a user's ^C, a CI cancelling the job, a
// closed terminal) into a call instead of a death, so that a program can wind
// down first and then end as the signal would have ended it.
//
// The signals are blocked and read from a signalfd on a thread of the
// watch's own, so no handler runs in the middle of other code. A blocked
// mask is inherited by threads started later and kept across exec, so block
// them before starting any thread; children started through the process
// layer begin with no signal blocked.
#pragma once

#include <functional>
#include <thread>

#include "process/fd.hpp"

namespace shr::common {

// Blocks the three signals in the calling thread, but for one whose action is
// to be ignored: that one stays ignored, and no watch ever sees it. A signal
// that arrives while they are blocked and nothing watches stays pending for
// the next watch.
void block_interrupts();

class InterruptWatch {
 public:
  // Blocks the signals (as block_interrupts), then calls on_signal(signal) on
  // the watch's thread for each that arrives, pending ones first. Throws std::system_error when the
  // signalfd or its wake-up descriptor cannot be made.
  explicit InterruptWatch(std::function<void(int)> on_signal);
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  // Stops watching and joins the thread. The signals stay blocked: one that
  // arrives later waits, pending, for end_as_signal or the process's exit.
  ~InterruptWatch();

 private:
  void watch(const std::function<void(int)>& on_signal) const;

  shr::process::Fd signals_;
  shr::process::Fd wake_;
  std::jthread thread_;  // last, so that it ends before the descriptors close
};

// Ends the process as `signal` would have, had nothing caught it: its default
// action is restored, and it is raised and unblocked. Call it when nothing is
// left to clean up and no other thread runs.
[[noreturn]] void end_as_signal(int signal);

}  // namespace shr::common
