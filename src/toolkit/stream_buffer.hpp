// The stream buffer: what the check keeps of the listener's output lines,
// each followed by one line feed, shared between the collector that appends
// them and the scenario that copies them. One poisonable lock guards it. It
// keeps the first and the last bytes of the text (toolkit/output_capture.hpp)
// and counts the race token in every byte of it, so its memory stays the same
// however much the listener prints, and the count is the one the whole text
// gives. A line becomes visible whole: a copy always ends at a line's end,
// and its count is that of the text up to there. Beside the text, the
// buffer keeps when each of the first lines that held the token arrived and
// when the output ended, for the run's timeline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounded_capture.hpp"
#include "common/kept_text.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/token_counter.hpp"

namespace shr::toolkit {

// How many of the lines that held the token the timeline shows each of, and
// how much of each line's opening.
inline constexpr std::size_t kKeptTokenLines = 16;
inline constexpr std::size_t kTokenLineOpeningBytes = 64;

class StreamBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  // A line that held the token.
  struct TokenLine {
    Clock::time_point arrived;
    std::string opening;      // its first bytes, at most kTokenLineOpeningBytes
    std::uint64_t bytes = 0;  // its length, without the line feed
  };

  // A copy of what the buffer holds, up to the end of its last whole line.
  struct Snapshot {
    common::KeptText text;
    std::size_t token_count = 0;  // in the whole text, the part left out included
    std::vector<TokenLine> token_lines;  // the first kKeptTokenLines, in order
    std::size_t lines_with_token = 0;    // all of them
    std::optional<Clock::time_point> ended;  // when the output reached its end
  };

  // Counts `token` (none when empty) from the first byte on.
  explicit StreamBuffer(std::string token = {});

  // Appends the next part of the line that is coming, and ends it with one
  // line feed. Only ended lines show in a snapshot. Throw
  // common::PoisonedError when the lock is poisoned.
  void append_piece(std::string_view piece);
  void end_line(Clock::time_point arrived = Clock::now());
  // A whole line and its line feed, under a single hold of the lock.
  void append(std::string_view line, Clock::time_point arrived = Clock::now());

  // Notes that the output has ended; nothing is appended after.
  void mark_ended(Clock::time_point at = Clock::now());

  // Throws common::PoisonedError when the lock is poisoned.
  Snapshot snapshot() const;

  // Runs `look(text)` on the text of the ended lines with the lock held; a
  // `look` that throws poisons it.
  template <typename F>
  void inspect(F&& look) const {
    auto guard = mutex_.lock();
    const common::BoundedCapture& text = text_;
    look(text);
  }

 private:
  // With the lock held.
  void add_to_line(std::string_view piece);
  void close_line(Clock::time_point arrived);

  mutable common::PoisonableMutex mutex_;
  // All guarded by mutex_.
  common::BoundedCapture text_;  // the ended lines, only ever appended to
  common::BoundedCapture line_;  // the line that is coming
  common::TokenCounter counter_;
  std::size_t counted_ = 0;  // the count at the end of the last ended line
  std::vector<TokenLine> token_lines_;
  std::size_t lines_with_token_ = 0;
  std::optional<Clock::time_point> ended_;
};

// A copy of what the buffer holds, taken under its lock; a poisoned lock
// fails the check generically, with the poisoning as the error.
StreamBuffer::Snapshot stream_snapshot(const StreamBuffer& buffer,
                                       std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
