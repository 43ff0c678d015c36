#include "common/bounded_capture.hpp"

#include <algorithm>

namespace shr::common {

void BoundedCapture::append(std::string_view bytes) {
  size_ += bytes.size();
  const std::size_t room = head_bytes_ - head_.size();
  if (room > 0) {
    const std::size_t taken = std::min(room, bytes.size());
    head_.append(bytes.data(), taken);
    bytes.remove_prefix(taken);
  }
  append_to_tail(bytes);
}

void BoundedCapture::append_to_tail(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() >= tail_bytes_) {
    tail_.assign(bytes.substr(bytes.size() - tail_bytes_));
    return;
  }
  if (tail_.size() + bytes.size() > 2 * tail_bytes_) tail_.erase(0, tail_.size() - (tail_bytes_ - bytes.size()));
  tail_.append(bytes);
}

void BoundedCapture::append(const KeptText& part) {
  append(std::string_view(part.head));
  if (part.left_out > 0) {
    // What the part left out lies before its tail, which fills this tail
    // whole: nothing kept here so far can stay beside it.
    size_ += part.left_out;
    tail_.clear();
  }
  append(std::string_view(part.tail));
}

KeptText BoundedCapture::kept() const {
  const std::size_t shown = std::min(tail_.size(), tail_bytes_);
  KeptText kept;
  kept.left_out = size_ - head_.size() - shown;
  kept.head = head_;
  const std::string_view tail = std::string_view(tail_).substr(tail_.size() - shown);
  if (kept.left_out == 0) {
    kept.head.append(tail);
  } else {
    kept.tail.assign(tail);
  }
  return kept;
}

}  // namespace shr::common
