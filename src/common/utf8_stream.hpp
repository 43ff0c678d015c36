// Decodes UTF-8 that arrives piece by piece as decode_utf8_lossy
// (common/text.hpp) decodes it whole: a character that a piece boundary cuts
// through waits for the rest of its bytes, so the text decoded piece by piece
// is the text decoded in one go, one U+FFFD for each maximal ill-formed
// subsequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shr::common {

// Whether the byte continues a multi-byte UTF-8 sequence (10xxxxxx).
bool is_utf8_continuation(char byte);

// Where a character that the end of `bytes` may have cut through starts: the
// last byte that is no continuation, within the last three, when the
// sequence it starts is longer than what follows it; else bytes.size(). No
// decoding of the bytes before it looks past it, so they decode alike
// whatever follows.
std::size_t cut_character_start(std::string_view bytes);

class Utf8Stream {
 public:
  // Appends to `text` what `piece` completes; the bytes of a character
  // that may continue in the next piece (three at most) wait.
  void decode(std::string_view piece, std::string& text);
  // The end of the text: what still waits is decoded as it stands.
  void finish(std::string& text);

 private:
  std::string waiting_;  // the start of a character cut by the last piece's end
  std::string joined_;   // waiting_ and the next piece, reused
};

}  // namespace shr::common
