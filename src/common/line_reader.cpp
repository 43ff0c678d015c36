#include "common/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace shr::common {

LineReader::LineReader(process::Fd fd, std::size_t buffer_size)
    : fd_(std::move(fd)), buffer_(buffer_size) {}

bool LineReader::fill() {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer_.data(), buffer_.size());
    if (got >= 0) {
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
      return got > 0;
    }
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

LineReader::Result LineReader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (start_ == end_ && !fill()) {
      if (failed_) return Result::error;
      return line.empty() ? Result::end : Result::line;
    }
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
    const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
    const auto feed = std::find(first, last, '\n');
    const auto taken = feed == last ? last : feed + 1;
    line.append(first, taken);
    start_ += static_cast<std::size_t>(taken - first);
    if (feed != last) return Result::line;
  }
}

}  // namespace shr::common
