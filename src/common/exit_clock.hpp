// When a process ended, noted on a thread of its own that watches the
// process's exit descriptor (a pidfd), so that the moment is the real one even
// when the process is reaped much later, after a poll interval or a wait for
// something else.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/background_thread.hpp"
#include "process/fd.hpp"

namespace shr::common {

class ExitClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts watching `exit_descriptor`; with an invalid one nothing is watched
  // and no moment is ever known. Throws std::system_error when the thread
  // cannot be started. Releasing the clock detaches a watch still running: it
  // ends with the process it watches.
  static ExitClock start(process::Fd exit_descriptor);

  // When the process ended, once the watch has seen it end (waiting for that
  // until `deadline` at most); nothing before, or without a watch.
  std::optional<Clock::time_point> ended_at(Clock::time_point deadline);

 private:
  ExitClock(std::optional<BackgroundThread> thread, std::shared_ptr<std::optional<Clock::time_point>> ended)
      : thread_(std::move(thread)), ended_(std::move(ended)) {}

  std::optional<BackgroundThread> thread_;
  // Written by the watch before it ends; read only after it was joined.
  std::shared_ptr<std::optional<Clock::time_point>> ended_;
};

}  // namespace shr::common
