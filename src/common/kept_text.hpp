// What is kept of an output that may be far larger than anyone should hold
// in memory: its opening and its end, and how many bytes between them were
// read and let go. A failure message shows it in quoted form, with the bytes
// left out named between the two parts, so that a reader sees how much is
// missing and where.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace shr::common {

struct KeptText {
  std::string head;            // the opening; the whole text when nothing was left out
  std::string tail;            // the end, after the bytes left out; empty when none were
  std::uint64_t left_out = 0;  // bytes read between head and tail and not kept

  bool whole() const { return left_out == 0; }
  std::uint64_t size() const { return head.size() + left_out + tail.size(); }
};

// "… 299 MiB (313524224 bytes) left out …"; below 1 KiB, "… 700 bytes left
// out …". The size in KiB, MiB or GiB is rounded down.
std::string left_out_note(std::uint64_t bytes);

// The kept text with its cuts moved to character boundaries: a character that
// the head's end or the tail's start cuts through goes to the bytes left
// out, so that neither part shows a replacement character that the output
// never held. A whole text is unchanged.
KeptText at_character_edges(const KeptText& kept);

// quoted() of the whole text; of a text with bytes left out,
// quoted(head) + " " + left_out_note(n) + " " + quoted(tail), both parts cut
// at character boundaries.
std::string quoted_kept(const KeptText& kept);

// The text as it stands; with bytes left out, the head, a line feed (unless
// the head ends with one), left_out_note(n), a line feed, and the tail: for
// a file that keeps an output, as a reader would page through it.
std::string plain_kept(const KeptText& kept);

}  // namespace shr::common
