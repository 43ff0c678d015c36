// What the check keeps of a target's output: the output decoded as UTF-8
// (one U+FFFD for each maximal ill-formed subsequence), of which it keeps
// the first and the last kKeptHeadBytes and kKeptTailBytes, while it counts
// a token in every byte. A target that prints a line of gigabytes costs the
// check no more memory than one that prints a word, and its verdict is the
// one the whole output gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bounded_capture.hpp"
#include "common/kept_text.hpp"
#include "common/token_counter.hpp"
#include "common/utf8_stream.hpp"

namespace shr::toolkit {

// How much of an output's opening and end a failure message shows, each at
// most: enough for the lines a reader looks for, bounded so that the
// message, the check's report and what a soak keeps of a failing run stay
// small whatever the target prints.
inline constexpr std::size_t kKeptHeadBytes = 16 * 1024;
inline constexpr std::size_t kKeptTailBytes = 16 * 1024;

class OutputCapture {
 public:
  // Counts `token` (none when empty) in the decoded output.
  explicit OutputCapture(std::string token = {});

  // Takes the next bytes as the target printed them.
  void add(std::string_view bytes);
  // The output has ended: a character it cut short is decoded as it stands.
  void finish();

  common::KeptText kept() const { return capture_.kept(); }
  std::size_t token_count() const { return counter_.count(); }
  // The bytes as printed, before decoding.
  std::uint64_t printed_bytes() const { return printed_; }

 private:
  void take_decoded();

  common::Utf8Stream decoder_;
  common::BoundedCapture capture_{kKeptHeadBytes, kKeptTailBytes};
  common::TokenCounter counter_;
  std::string decoded_;  // reused between pieces
  std::uint64_t printed_ = 0;
};

}  // namespace shr::toolkit
