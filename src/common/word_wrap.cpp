/*
 * Fills lines greedily: a word joins the open line if it fits together with its separating blank,
 * and otherwise starts a new one. Runs of blanks and line feeds count as one separator, so
 * paragraph breaks in the text are not kept.
 */
#include "common/word_wrap.hpp"

#include <algorithm>

namespace shr::common {

std::string word_wrap(std::string_view text, std::size_t width, std::size_t indent) {
  constexpr std::string_view kBlanks = " \n";
  const std::string margin(indent, ' ');
  std::string wrapped;
  bool line_open = false;  // a word already stands on the current line
  std::size_t line_length = 0;
  for (std::size_t at = text.find_first_not_of(kBlanks); at != std::string_view::npos;
       at = text.find_first_not_of(kBlanks, at)) {
    const std::size_t end = std::min(text.find_first_of(kBlanks, at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end;
    // With width 10 and indent 2, "abc" makes the length 5; "defg" then gives 5 + 1 + 4 = 10 and
    // stays, while five letters would wrap.
    if (line_open && line_length + 1 + word.size() > width) {
      wrapped += '\n';
      line_open = false;
    }
    if (line_open) {
      wrapped += ' ';
      line_length += 1;
    } else {
      wrapped += margin;
      line_length = indent;
      line_open = true;
    }
    wrapped += word;
    line_length += word.size();
  }
  if (line_open) wrapped += '\n';
  return wrapped;
}

}  // namespace shr::common
