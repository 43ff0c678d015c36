// Counts a token in a text that arrives piece by piece and is never held
// whole: an occurrence that straddles two pieces counts, and the count after
// any piece is count_occurrences (common/text.hpp) of all the text so far,
// non-overlapping occurrences from the start. It keeps fewer bytes than the
// token is long between pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shr::common {

class TokenCounter {
 public:
  // An empty token occurs 0 times, as count_occurrences says.
  explicit TokenCounter(std::string token) : token_(std::move(token)) {}

  void feed(std::string_view piece);
  std::size_t count() const { return count_; }
  const std::string& token() const { return token_; }

 private:
  std::string token_;
  // The end of the text so far in which an occurrence may yet start: fewer
  // bytes than the token, none of them inside an occurrence counted already.
  std::string pending_;
  std::string window_;  // pending_ and the piece, reused between feeds
  std::size_t count_ = 0;
};

}  // namespace shr::common
