/*
 * A background thread blocks on the descriptor and stores the time it wakes; a query joins that
 * thread before reading the value, so the two never race.
 */
#include "common/exit_clock.hpp"

#include <poll.h>

#include <cerrno>

namespace shr::common {

ExitClock ExitClock::start(process::Fd exit_descriptor) {
  auto ended = std::make_shared<std::optional<Clock::time_point>>();
  if (!exit_descriptor.valid()) return ExitClock(std::nullopt, std::move(ended));
  auto body = [ended, fd = std::move(exit_descriptor)] {
    pollfd watched{fd.get(), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0) {
      // The moment stays empty here, so ended_at gives nothing even after joining.
      if (errno != EINTR) return;
    }
    *ended = Clock::now();
  };
  return ExitClock(BackgroundThread::start(std::move(body)), std::move(ended));
}

std::optional<ExitClock::Clock::time_point> ExitClock::ended_at(Clock::time_point deadline) {
  if (!thread_ || !thread_->join_until(deadline)) return std::nullopt;
  return *ended_;
}

}  // namespace shr::common
