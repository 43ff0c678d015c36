// Reads a pipe line by line through a fixed buffer. A line is the bytes up to
// and including the next line feed, or up to the end of the stream; it may
// span any number of buffer fills.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "process/fd.hpp"

namespace shr::common {

class LineReader {
 public:
  enum class Result { line, end, error };

  LineReader(process::Fd fd, std::size_t buffer_size);

  // Blocks until a whole line (or the last, unterminated one) is in `line`;
  // `end` when the stream ended before any byte, `error` when a read failed.
  Result read_line(std::string& line);

  // Closes the read end.
  void close() { fd_.reset(); }

 private:
  bool fill();  // false at the end of the stream; throws nothing, sets failed_

  process::Fd fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;  // unread bytes are buffer_[start_, end_)
  std::size_t end_ = 0;
  bool failed_ = false;
};

}  // namespace shr::common
