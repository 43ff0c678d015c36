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

LineReader::Result LineReader::read_piece(std::string_view& piece) {
  piece = {};
  if (start_ == end_ && !fill()) return failed_ ? Result::error : Result::end;
  const char* first = buffer_.data() + start_;
  const char* last = buffer_.data() + end_;
  const char* feed = std::find(first, last, '\n');
  const char* taken = feed == last ? last : feed + 1;
  piece = std::string_view(first, static_cast<std::size_t>(taken - first));
  start_ += piece.size();
  return Result::piece;
}

}  // namespace shr::common
