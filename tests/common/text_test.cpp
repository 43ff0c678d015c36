/*
 * Pins the text helpers byte by byte with tables of cases: quoting for messages, lossy UTF-8
 * decoding, UTF-8 validity and substring counting. Every loop sets a trace for its row and uses
 * EXPECT, so a failure tells which row broke and the later rows still run. Non-ASCII input is
 * spelled in escaped bytes, which keeps the expected results independent of the encoding of the
 * source.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace shr::common {
namespace {

struct TextCase {
  std::string name;
  std::string input;
  std::string expected;
};

TEST(Text, QuotedForm) {
  // An adjacent literal such as "b" stands apart because a hex escape takes in every hex digit
  // that follows it: "\x8D" and "b" joined would read as one escape. The row with an embedded NUL
  // passes its length, 9, since a plain C string would end at the NUL.
  const std::vector<TextCase> cases = {
      {"plain ASCII", "hello world", "\"hello world\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"named control escapes", std::string("a\nb\rc\td\0e", 9), R"("a\nb\rc\td\0e")"},
      {"other controls in hex", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
      {"combining acute U+0301", "e\xCC\x81", R"("e\u{301}")"},
      {"zero width joiner U+200D (Cf)", "a\xE2\x80\x8D" "b", R"("a\u{200d}b")"},
      {"no-break space U+00A0 (Zs)", "a\xC2\xA0" "b", R"("a\u{a0}b")"},
      {"line separator U+2028 (Zl)", "\xE2\x80\xA8", R"("\u{2028}")"},
      {"paragraph separator U+2029 (Zp)", "\xE2\x80\xA9", R"("\u{2029}")"},
      {"private use U+E000 (Co)", "\xEE\x80\x80", R"("\u{e000}")"},
      {"unassigned U+0378 (Cn)", "\xCD\xB8", R"("\u{378}")"},
      {"variation selector U+FE0F extends", "\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},
      {"printable non-ASCII kept", "caf\xC3\xA9 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"emoji kept", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"single quote kept", "it's", "\"it's\""},
      {"ill-formed byte reads as U+FFFD", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(common::quoted(c.input), c.expected);
  }
}

TEST(Text, LossyDecodingReplacesEachMaximalIllFormedSubsequence) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A truncated but so far well-formed prefix gives one replacement: E4 B8 before "b" is one.
  // Bytes that cannot begin or continue a sequence are replaced singly: C0 never starts one, so C0
  // AF gives two, and A0 may not follow ED, so ED A0 80 gives three.
  const std::vector<TextCase> cases = {
      {"valid text unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"0xFF in the middle", "A\xFF" "B", "A" + fffd + "B"},
      {"two bad bytes, two replacements", "\xFF\xFE", fffd + fffd},
      {"truncated 3-byte sequence is one", "a\xE4\xB8" "b", "a" + fffd + "b"},
      {"truncated at the end", "a\xF0\x9F\x98", "a" + fffd},
      {"lone continuation byte", "\x80", fffd},
      {"overlong encoding, per byte", "\xC0\xAF", fffd + fffd},
      {"surrogate, per byte", "\xED\xA0\x80", fffd + fffd + fffd},
      {"U+FFFD itself kept", fffd, fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
  }
}

TEST(Text, Utf8Validity) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"ascii\r\n", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
      {std::string("nul\0inside", 10), true},
      {"\xFF", false},
      {"\xE4\xB8", false},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const auto& [bytes, valid] : cases) {
    // The raw bytes may be ill-formed or hold a NUL, so the trace shows them quoted.
    SCOPED_TRACE(common::quoted(bytes));
    EXPECT_EQ(is_valid_utf8(bytes), valid);
  }
}

TEST(Text, CountsNonOverlappingOccurrences) {
  struct Case {
    std::string haystack;
    std::string needle;
    std::size_t expected;
  };
  // The search resumes after the end of a match: "aaaa" holds "aa" at 0 and 2, so 2 and not the
  // overlapping 3. An empty needle counts as 0 occurrences.
  const std::vector<Case> cases = {
      {"RACE_TOKEN_x\n", "RACE_TOKEN_x", 1},
      {"", "tok", 0},
      {"tok tok\ntok", "tok", 3},
      {"aaaa", "aa", 2},
      {"aaa", "aa", 1},
      {"abc", "", 0},
      {"ab", "abc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.haystack + " / " + c.needle);
    EXPECT_EQ(count_occurrences(c.haystack, c.needle), c.expected);
  }
}

}  // namespace
}  // namespace shr::common
