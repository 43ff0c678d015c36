#include "termination_wait.hpp"

#include <cerrno>
#include <system_error>

namespace vesk_double {

TerminationWait::TerminationWait() {
  sigemptyset(&term_);
  sigaddset(&term_, SIGTERM);
  if (const int error = pthread_sigmask(SIG_BLOCK, &term_, &previous_); error != 0) {
    throw std::system_error(error, std::generic_category(), "block SIGTERM");
  }
}

TerminationWait::~TerminationWait() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool TerminationWait::arrived_within(std::chrono::milliseconds pause) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec limit{seconds.count(),
                       std::chrono::duration_cast<std::chrono::nanoseconds>(pause - seconds).count()};
  if (sigtimedwait(&term_, nullptr, &limit) == SIGTERM) return true;
  if (errno != EAGAIN && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "wait for SIGTERM");
  }
  return false;
}

}  // namespace vesk_double
