// Turns the pieces in which the listener's lines are read (common/
// line_reader.hpp) into the stream buffer's text: the line feed at a line's
// end is removed, and then one carriage return before it; the rest is decoded
// as UTF-8 and appended piece by piece, and the buffer ends the line. How the
// reads cut the output never changes the text: a carriage return at a
// piece's end waits for the next piece, which tells whether it stood before
// the line feed, and a character cut by a piece's end waits for its other
// bytes.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8_stream.hpp"
#include "toolkit/stream_buffer.hpp"

namespace shr::toolkit {

class StreamLines {
 public:
  explicit StreamLines(StreamBuffer& buffer) : buffer_(buffer) {}

  // The next piece of a line, up to and including its line feed at most.
  // A poisoned buffer fails the check generically.
  void take(std::string_view piece);
  // The stream has ended: a last line without a line feed ends here.
  void finish();

 private:
  void add(std::string_view bytes);
  void end_line();
  void flush();

  StreamBuffer& buffer_;
  common::Utf8Stream decoder_;
  std::string decoded_;
  bool held_return_ = false;  // a carriage return that ended the last piece
  bool started_ = false;      // a line has begun and not ended
};

}  // namespace shr::toolkit
