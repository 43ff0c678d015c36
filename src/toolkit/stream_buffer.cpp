#include "toolkit/stream_buffer.hpp"

#include <utility>

#include "runner/failure.hpp"
#include "toolkit/output_capture.hpp"

namespace shr::toolkit {

StreamBuffer::StreamBuffer(std::string token)
    : text_(kKeptHeadBytes, kKeptTailBytes), line_(kKeptHeadBytes, kKeptTailBytes), counter_(std::move(token)) {}

void StreamBuffer::add_to_line(std::string_view piece) {
  line_.append(piece);
  counter_.feed(piece);
}

void StreamBuffer::append_piece(std::string_view piece) {
  auto guard = mutex_.lock();
  add_to_line(piece);
}

void StreamBuffer::end_line(Clock::time_point arrived) {
  auto guard = mutex_.lock();
  close_line(arrived);
}

void StreamBuffer::close_line(Clock::time_point arrived) {
  counter_.feed("\n");
  const common::KeptText line = line_.kept();
  // The line holds both bounds' worth of its own ends, so the text keeps
  // of it exactly what it would keep of the line's every byte.
  text_.append(line);
  text_.append("\n");
  if (counter_.count() > counted_) {
    ++lines_with_token_;
    if (token_lines_.size() < kKeptTokenLines) {
      token_lines_.push_back(TokenLine{.arrived = arrived,
                                       .opening = line.head.substr(0, kTokenLineOpeningBytes),
                                       .bytes = line.size()});
    }
  }
  counted_ = counter_.count();
  line_ = common::BoundedCapture(kKeptHeadBytes, kKeptTailBytes);
}

void StreamBuffer::append(std::string_view line, Clock::time_point arrived) {
  auto guard = mutex_.lock();
  add_to_line(line);
  close_line(arrived);
}

void StreamBuffer::mark_ended(Clock::time_point at) {
  auto guard = mutex_.lock();
  ended_ = at;
}

StreamBuffer::Snapshot StreamBuffer::snapshot() const {
  auto guard = mutex_.lock();
  return Snapshot{.text = text_.kept(),
                  .token_count = counted_,
                  .token_lines = token_lines_,
                  .lines_with_token = lines_with_token_,
                  .ended = ended_};
}

StreamBuffer::Snapshot stream_snapshot(const StreamBuffer& buffer, std::source_location where) {
  return runner::or_fail_generic([&] { return buffer.snapshot(); }, where);
}

}  // namespace shr::toolkit
