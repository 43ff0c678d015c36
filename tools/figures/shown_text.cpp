/*
 * Quotes the text first, then keeps the original if quoting added nothing but the quotes.
 */
#include "shown_text.hpp"

#include "common/text.hpp"

namespace shr::tools {

std::string shown(std::string_view text) {
  std::string quoted = shr::common::quoted(text);
  // The 2 counts the surrounding quotes.
  const bool unchanged = quoted.size() == text.size() + 2 && quoted.compare(1, text.size(), text) == 0;
  return unchanged ? std::string(text) : quoted;
}

}  // namespace shr::tools
