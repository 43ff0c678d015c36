// The stream buffer: the listener's output lines, each followed by one line
// feed, shared between the collector that appends them and the scenario that
// copies them. One poisonable lock guards the text; an entry becomes visible
// whole, so a copy always ends at an entry boundary.
#pragma once

#include <string>
#include <string_view>

#include "common/poisonable_mutex.hpp"

namespace shr::toolkit {

class StreamBuffer {
 public:
  // Appends the line and one line feed under a single hold of the lock.
  // Throws common::PoisonedError when the lock is poisoned.
  void append(std::string_view line);

  // A copy of the whole text. Throws common::PoisonedError when the lock is poisoned.
  std::string copy() const;

  // Runs `look(text)` with the lock held; a `look` that throws poisons it.
  template <typename F>
  void inspect(F&& look) const {
    auto guard = mutex_.lock();
    const std::string& text = text_;
    look(text);
  }

 private:
  mutable common::PoisonableMutex mutex_;
  std::string text_;  // guarded by mutex_; only ever appended to
};

// A copy of the buffer's text, taken under its lock; a poisoned lock fails the
// check generically, with the poisoning as the error.
std::string stream_snapshot(const StreamBuffer& buffer);

}  // namespace shr::toolkit
