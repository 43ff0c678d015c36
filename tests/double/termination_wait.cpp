/*
 * Takes SIGTERM synchronously, in slices of at most kLook, so that the caller's loop gets control
 * back to look at its files. The signal must stay blocked meanwhile, or its default action could
 * end the process.
 */
#include "termination_wait.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vesk_double {
namespace {

// Short enough that the listener delivers well within the check's wait.
constexpr std::chrono::milliseconds kLook{5};

}  // namespace

PauseEnd TerminationWait::wait(std::chrono::milliseconds longest) {
  // A negative `longest` becomes 0, a mere poll; 20 ms becomes 5.
  const auto pause = std::clamp(longest, std::chrono::milliseconds(0), kLook);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause);
  const timespec limit{seconds.count(),
                       std::chrono::duration_cast<std::chrono::nanoseconds>(pause - seconds).count()};
  if (sigtimedwait(&blocked_.set(), nullptr, &limit) == SIGTERM) return PauseEnd::terminated;
  if (errno != EAGAIN && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "wait for SIGTERM");
  }
  return PauseEnd::look_again;
}

}  // namespace vesk_double
