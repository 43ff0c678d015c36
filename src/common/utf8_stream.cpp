#include "common/utf8_stream.hpp"

#include "common/text.hpp"

namespace shr::common {
namespace {

std::size_t length_from_lead(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xC2 && byte <= 0xDF) return 2;
  if (byte >= 0xE0 && byte <= 0xEF) return 3;
  if (byte >= 0xF0 && byte <= 0xF4) return 4;
  return 1;
}

void append_decoded(std::string_view bytes, std::string& text) {
  if (is_valid_utf8(bytes)) {
    text.append(bytes);
  } else {
    text += decode_utf8_lossy(bytes);
  }
}

}  // namespace

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t cut_character_start(std::string_view bytes) {
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const char byte = bytes[size - back];
    if (is_utf8_continuation(byte)) continue;
    return length_from_lead(byte) > back ? size - back : size;
  }
  return size;
}

void Utf8Stream::decode(std::string_view piece, std::string& text) {
  std::string_view bytes = piece;
  if (!waiting_.empty()) {
    joined_.assign(waiting_);
    joined_.append(piece);
    waiting_.clear();
    bytes = joined_;
  }
  const std::size_t cut = cut_character_start(bytes);
  append_decoded(bytes.substr(0, cut), text);
  waiting_.assign(bytes.substr(cut));
}

void Utf8Stream::finish(std::string& text) {
  append_decoded(waiting_, text);
  waiting_.clear();
}

}  // namespace shr::common
