// Takes in an output of any length and keeps a bounded part of it: the first
// head_bytes and the last tail_bytes, counting what lies between them. Its
// memory is at most head_bytes + 2 * tail_bytes, however much is appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/kept_text.hpp"

namespace shr::common {

class BoundedCapture {
 public:
  BoundedCapture(std::size_t head_bytes, std::size_t tail_bytes)
      : head_bytes_(head_bytes), tail_bytes_(tail_bytes) {}

  void append(std::string_view bytes);
  // Appends a text of which `part` is what was kept, as if the whole text
  // were appended: exact when `part` was kept with bounds at least as large
  // as this capture's, as a line kept on its way into a larger text is.
  void append(const KeptText& part);

  // Every byte appended, kept or not.
  std::uint64_t size() const { return size_; }
  // What is kept: the whole text in `head` while it fits both bounds.
  KeptText kept() const;

 private:
  void append_to_tail(std::string_view bytes);

  std::size_t head_bytes_;
  std::size_t tail_bytes_;
  std::string head_;  // the first bytes, at most head_bytes_
  // The bytes after the head, as far as they are kept: the last tail_bytes_
  // of it count, the rest waits to be dropped in one go (at most as much
  // again), so that appending costs no more than copying what is appended.
  std::string tail_;
  std::uint64_t size_ = 0;
};

}  // namespace shr::common
