#include "toolkit/stream_buffer.hpp"

#include "runner/failure.hpp"

namespace shr::toolkit {

void StreamBuffer::append(std::string_view line) {
  auto guard = mutex_.lock();
  text_ += line;
  text_ += '\n';
}

std::string StreamBuffer::copy() const {
  auto guard = mutex_.lock();
  return text_;
}

std::string stream_snapshot(const StreamBuffer& buffer) {
  return runner::or_fail_generic([&] { return buffer.copy(); });
}

}  // namespace shr::toolkit
