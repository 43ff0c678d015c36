/*
 * Turns errno values into exceptions and arbitrary bytes into quoted text for their messages.
 */
#include "failure.hpp"

#include <system_error>

namespace vesk {

void throw_system_error(const std::string& attempted, int error) {
  throw std::system_error(error, std::generic_category(), attempted);
}

std::string in_quotes(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed: bytes from 0x80 up would then test below 0x20 and index hex
    // negatively.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace vesk
