// The listener's usual pause: a sigtimedwait for SIGTERM of one look interval
// at most, after which it looks at its files again. An interruption (after a
// stop and a resume, say) counts as the interval's end.
#pragma once

#include "blocked_sigterm.hpp"
#include "pause.hpp"

namespace vesk_double {

class TerminationWait final : public Pause {
 public:
  // Sleeps up to the look interval (5 ms) or `longest`, whichever is shorter.
  PauseEnd wait(std::chrono::milliseconds longest) override;

 private:
  BlockedSigterm blocked_;
};

}  // namespace vesk_double
