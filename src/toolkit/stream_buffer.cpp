/*
 * Keeps the text, the arrival times and the end time in step under one mutex, for a writing
 * collector and a copying scenario.
 */
#include "toolkit/stream_buffer.hpp"

#include "runner/failure.hpp"

namespace shr::toolkit {

void StreamBuffer::append(std::string_view line, Clock::time_point arrived) {
  auto guard = mutex_.lock();
  text_ += line;
  text_ += '\n';
  arrivals_.push_back(arrived);
}

void StreamBuffer::mark_ended(Clock::time_point at) {
  auto guard = mutex_.lock();
  ended_ = at;
}

std::string StreamBuffer::copy() const {
  auto guard = mutex_.lock();
  return text_;
}

StreamBuffer::Snapshot StreamBuffer::snapshot() const {
  auto guard = mutex_.lock();
  // All three are copied under one hold, so two lines of text come with exactly two arrival times.
  return Snapshot{text_, arrivals_, ended_};
}

std::string stream_snapshot(const StreamBuffer& buffer, std::source_location where) {
  return runner::or_fail_generic([&] { return buffer.copy(); }, where);
}

}  // namespace shr::toolkit
