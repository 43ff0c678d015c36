// The stream buffer: the listener's output lines, each followed by one line
// feed, shared between the collector that appends them and the scenario that
// copies them. One poisonable lock guards the text; an entry becomes visible
// whole, so a copy always ends at an entry boundary. Beside the text, not in
// it, the buffer keeps when each line arrived and when the output ended, for
// the run's timeline.
#pragma once

#include <chrono>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/poisonable_mutex.hpp"

namespace shr::toolkit {

class StreamBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  // A copy of the text with the arrival time of each of its lines, in order.
  struct Snapshot {
    std::string text;
    std::vector<Clock::time_point> arrivals;
    std::optional<Clock::time_point> ended;  // when the output reached its end
  };

  // Appends the line and one line feed under a single hold of the lock.
  // Throws common::PoisonedError when the lock is poisoned.
  void append(std::string_view line, Clock::time_point arrived = Clock::now());

  // Notes that the output has ended; nothing is appended after.
  void mark_ended(Clock::time_point at = Clock::now());

  // A copy of the whole text. Throws common::PoisonedError when the lock is poisoned.
  std::string copy() const;
  Snapshot snapshot() const;

  // Runs `look(text)` with the lock held; a `look` that throws poisons it.
  template <typename F>
  void inspect(F&& look) const {
    auto guard = mutex_.lock();
    const std::string& text = text_;
    look(text);
  }

 private:
  mutable common::PoisonableMutex mutex_;
  std::string text_;                          // guarded by mutex_; only ever appended to
  std::vector<Clock::time_point> arrivals_;   // guarded by mutex_; one per line of text_
  std::optional<Clock::time_point> ended_;    // guarded by mutex_
};

// A copy of the buffer's text, taken under its lock; a poisoned lock fails the
// check generically, with the poisoning as the error.
std::string stream_snapshot(const StreamBuffer& buffer,
                            std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
