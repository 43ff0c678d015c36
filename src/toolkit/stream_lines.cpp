#include "toolkit/stream_lines.hpp"

#include <utility>

#include "runner/failure.hpp"

namespace shr::toolkit {

void StreamLines::take(std::string_view piece) {
  started_ = true;
  const bool ends_line = piece.ends_with('\n');
  if (ends_line) piece.remove_suffix(1);
  if (held_return_) {
    held_return_ = false;
    // A line feed alone after it: the return was the terminator's.
    if (!(ends_line && piece.empty())) add("\r");
  }
  if (piece.ends_with('\r')) {
    piece.remove_suffix(1);
    held_return_ = !ends_line;
  }
  add(piece);
  if (ends_line) end_line();
}

void StreamLines::finish() {
  if (!started_) return;
  if (std::exchange(held_return_, false)) add("\r");
  end_line();
}

void StreamLines::add(std::string_view bytes) {
  decoder_.decode(bytes, decoded_);
  flush();
}

void StreamLines::end_line() {
  decoder_.finish(decoded_);
  flush();
  runner::or_fail_generic([&] { buffer_.end_line(); });
  started_ = false;
}

void StreamLines::flush() {
  if (decoded_.empty()) return;
  runner::or_fail_generic([&] { buffer_.append_piece(decoded_); });
  decoded_.clear();
}

}  // namespace shr::toolkit
