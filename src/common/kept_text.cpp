#include "common/kept_text.hpp"

#include "common/text.hpp"
#include "common/utf8_stream.hpp"

namespace shr::common {
namespace {

// How many bytes at the tail's start continue a character that began in the
// bytes left out (at most three: no character is longer than four).
std::size_t continuation_bytes_at_start(std::string_view tail) {
  std::size_t count = 0;
  while (count < 3 && count < tail.size() && is_utf8_continuation(tail[count])) ++count;
  return count;
}

}  // namespace

std::string left_out_note(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return "… " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " left out …";
  std::uint64_t amount = bytes / 1024;
  std::size_t unit = 0;
  while (amount >= 1024 && unit + 1 < std::size(kUnits)) {
    amount /= 1024;
    ++unit;
  }
  return "… " + std::to_string(amount) + " " + kUnits[unit] + " (" + std::to_string(bytes) +
         " bytes) left out …";
}

KeptText at_character_edges(const KeptText& kept) {
  if (kept.whole()) return kept;
  KeptText edged = kept;
  const std::size_t head_end = cut_character_start(edged.head);
  const std::size_t tail_start = continuation_bytes_at_start(edged.tail);
  edged.left_out += (edged.head.size() - head_end) + tail_start;
  edged.head.resize(head_end);
  edged.tail.erase(0, tail_start);
  return edged;
}

std::string quoted_kept(const KeptText& kept) {
  if (kept.whole()) return quoted(kept.head);
  const KeptText edged = at_character_edges(kept);
  return quoted(edged.head) + " " + left_out_note(edged.left_out) + " " + quoted(edged.tail);
}

std::string plain_kept(const KeptText& kept) {
  if (kept.whole()) return kept.head;
  const KeptText edged = at_character_edges(kept);
  std::string text = edged.head;
  if (!text.ends_with('\n')) text += '\n';
  text += left_out_note(edged.left_out);
  text += '\n';
  text += edged.tail;
  return text;
}

}  // namespace shr::common
