#include "common/token_counter.hpp"

#include <algorithm>

namespace shr::common {

void TokenCounter::feed(std::string_view piece) {
  if (token_.empty() || piece.empty()) return;
  // Only the first bytes of the piece can complete an occurrence that
  // starts in pending_; the rest is searched where it lies.
  const std::size_t joined = std::min(piece.size(), token_.size() - 1);
  window_.assign(pending_);
  window_.append(piece.substr(0, joined));
  std::size_t resume = 0;  // in the piece: where the search goes on
  for (std::size_t at = window_.find(token_); at != std::string::npos && at < pending_.size();
       at = window_.find(token_, at + token_.size())) {
    ++count_;
    resume = at + token_.size() - pending_.size();
  }
  std::size_t searched_to = resume;
  for (std::size_t at = piece.find(token_, resume); at != std::string_view::npos;
       at = piece.find(token_, at + token_.size())) {
    ++count_;
    searched_to = at + token_.size();
  }
  // What may start an occurrence still: the last bytes, fewer than the
  // token, after the last occurrence counted.
  const std::size_t keep = token_.size() - 1;
  if (piece.size() - searched_to >= keep) {
    pending_.assign(piece.substr(piece.size() - keep));
  } else if (searched_to > 0) {
    pending_.assign(piece.substr(searched_to));
  } else {
    pending_.append(piece);
    if (pending_.size() > keep) pending_.erase(0, pending_.size() - keep);
  }
}

}  // namespace shr::common
