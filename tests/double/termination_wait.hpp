// SIGTERM taken as a message rather than a handler: blocked while an instance
// lives, and waited for with a timeout, which doubles as the listener's pause
// between looks at its files. No handler means no global flag.
#pragma once

#include <signal.h>

#include <chrono>

namespace vesk_double {

class TerminationWait {
 public:
  TerminationWait();
  TerminationWait(const TerminationWait&) = delete;
  TerminationWait& operator=(const TerminationWait&) = delete;
  ~TerminationWait();

  // Sleeps up to `pause`; true when SIGTERM arrived (before or during it).
  bool arrived_within(std::chrono::milliseconds pause);

 private:
  sigset_t term_{};
  sigset_t previous_{};
};

}  // namespace vesk_double
