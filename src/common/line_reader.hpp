// Reads a pipe line by line through a fixed buffer, a piece at a time: a
// line is the bytes up to and including the next line feed, or up to the end
// of the stream, and it may span any number of buffer fills. A piece is the
// part of a line that one fill holds, so that a line of any length passes
// through without ever being held whole.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "process/fd.hpp"

namespace shr::common {

class LineReader {
 public:
  enum class Result { piece, end, error };

  LineReader(process::Fd fd, std::size_t buffer_size);

  // Blocks until some bytes of the current line are read, and puts in
  // `piece` (a view into the buffer, good until the next call) those up to
  // the line feed that ends the line, the line feed included, or as many as
  // the buffer holds; a piece that ends with a line feed ends its line.
  // `end` when the stream has ended, `error` when a read failed.
  Result read_piece(std::string_view& piece);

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
