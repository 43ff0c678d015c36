// Text laid out for a terminal: help texts are written as paragraphs and
// wrapped here, so that no line of what a program prints runs past the width
// its reader's terminal is assumed to have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shr::common {

// The text's words (split at blanks and line feeds) laid out in lines of at
// most `width` characters, each line starting with `indent` blanks and ending
// with a line feed. A word longer than the room on a line (a long path) gets a
// line of its own and is never split. Empty text gives an empty string.
// Characters are counted as bytes: help texts are ASCII apart from paths.
std::string word_wrap(std::string_view text, std::size_t width, std::size_t indent = 0);

}  // namespace shr::common
