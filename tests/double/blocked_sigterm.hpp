// SIGTERM blocked for this thread while an instance lives, so that it stays
// pending until a wait takes it, then the previous mask restored.
#pragma once

#include <signal.h>

#include <system_error>

namespace vesk_double {

class BlockedSigterm {
 public:
  BlockedSigterm() {
    sigemptyset(&term_);
    sigaddset(&term_, SIGTERM);
    if (const int error = pthread_sigmask(SIG_BLOCK, &term_, &previous_); error != 0) {
      throw std::system_error(error, std::generic_category(), "block SIGTERM");
    }
  }
  BlockedSigterm(const BlockedSigterm&) = delete;
  BlockedSigterm& operator=(const BlockedSigterm&) = delete;
  ~BlockedSigterm() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  // The set holding SIGTERM alone, for the waits that take it.
  const sigset_t& set() const { return term_; }

 private:
  sigset_t term_{};
  sigset_t previous_{};
};

}  // namespace vesk_double
