/*
 * Runs the word wrapper over a table of layouts, comparing the whole output, so that line ends and
 * indents count too. Text with no words yields nothing at all, not even a line feed.
 */
#include "common/word_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shr::common {
namespace {

struct WrapCase {
  std::string name;
  std::string text;
  std::size_t width;
  std::size_t indent;
  std::string expected;
};

TEST(WordWrap, LaysWordsOutInLinesOfTheWidth) {
  // "one two ab" is 3+1+3+1+2 = 10 columns and fits; "abc" would make 11. With indent 2, "aa bb"
  // fills 2+5 = 7.
  const std::vector<WrapCase> cases = {
      {"empty", "", 10, 0, ""},
      {"blanks only", "  \n ", 10, 2, ""},
      {"fits on one line", "one two", 10, 0, "one two\n"},
      {"exactly the width", "one two ab", 10, 0, "one two ab\n"},
      {"one past the width", "one two abc", 10, 0, "one two\nabc\n"},
      {"runs of blanks and line feeds are one space", "one  \n two", 10, 0, "one two\n"},
      {"indent counts toward the width", "aa bb cc", 7, 2, "  aa bb\n  cc\n"},
      {"a word longer than the width stands alone, unsplit", "a /a/very/long/path b", 8, 0,
       "a\n/a/very/long/path\nb\n"},
      {"a long first word", "/a/very/long/path b", 8, 0, "/a/very/long/path\nb\n"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(word_wrap(c.text, c.width, c.indent), c.expected);
  }
}

}  // namespace
}  // namespace shr::common
