#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace shr::common {
namespace {

// Walks the code points of possibly ill-formed UTF-8, giving U+FFFD for each
// maximal ill-formed subsequence.
template <typename F>
void for_each_code_point(std::string_view bytes, F&& on_code_point) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(data, i, length, c);
    on_code_point(c);
  }
}

void append_utf8(std::string& text, UChar32 c) {
  std::uint8_t units[U8_MAX_LENGTH];
  std::size_t size = 0;
  // The macro checks neither the code point nor the room left: c must be a valid code point, and
  // units holds the longest encoding.
  U8_APPEND_UNSAFE(units, size, c);
  text.append(reinterpret_cast<const char*>(units), size);
}

bool is_printable(UChar32 c) {
  // U+0020 is itself a space separator, so it must pass before the switch rejects that category.
  if (c == U' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex_escape(std::string& text, UChar32 c) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  // Takes the lowest four bits each round and puts their digit in front: 0x1b gives "b", then
  // "1b". The hex.empty() test gives zero its one digit.
  for (auto value = static_cast<std::uint32_t>(c); hex.empty() || value != 0; value >>= 4) {
    hex.insert(hex.begin(), digits[value & 0xf]);
  }
  text += "\\u{" + hex + "}";
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    if (data[i] < 0x80) {  // ASCII, most of what a listener prints: no decoding
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for_each_code_point(bytes, [&](UChar32 c) { append_utf8(text, c); });
  return text;
}

namespace {

// Printable ASCII that stands as it is: the common case, copied in runs.
bool plain_ascii(char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; }

void append_quoted_code_point(std::string& result, UChar32 c) {
  switch (c) {
    case U'"': result += "\\\""; return;
    case U'\\': result += "\\\\"; return;
    case U'\n': result += "\\n"; return;
    case U'\r': result += "\\r"; return;
    case U'\t': result += "\\t"; return;
    case U'\0': result += "\\0"; return;
    default: break;
  }
  // A combining mark such as U+0301 is escaped although printable, since it would otherwise attach
  // to the character before it.
  if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
    append_hex_escape(result, c);
  } else {
    append_utf8(result, c);
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 8 + 2);
  result += '"';
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    std::size_t run = i;
    while (run < length && plain_ascii(text[run])) ++run;
    result.append(text.data() + i, run - i);
    i = run;
    if (i == length) break;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(data, i, length, c);
    append_quoted_code_point(result, c);
  }
  result += '"';
  return result;
}

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle would match without advancing the search, so the loop would never end.
  if (needle.empty()) return 0;
  std::size_t count = 0;
  // The search resumes after the whole match, so overlaps are not counted: "aa" occurs once in
  // "aaa".
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string shown(std::string_view text) {
  std::string in_quotes = quoted(text);
  const bool unchanged =
      in_quotes.size() == text.size() + 2 && in_quotes.compare(1, text.size(), text) == 0;
  return unchanged ? std::string(text) : in_quotes;
}

}  // namespace shr::common
