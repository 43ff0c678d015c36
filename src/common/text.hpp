// Text helpers of the scenario: UTF-8 checks and lossy decoding, the quoted
// form in which failure messages show captured output, and token counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shr::common {

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal ill-formed subsequence replaced by one
// U+FFFD, as the Unicode Standard recommends; well-formed text is unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// The text in double quotes, readable whatever it holds: '"' and '\' get a
// backslash before them; line feed, carriage return, tab and NUL read \n, \r,
// \t, \0; every other character that is not printable (general category Cc,
// Cf, Cs, Co, Cn, Zl, Zp, or Zs other than the blank U+0020) or that extends a
// grapheme reads \u{hex}, lower case without leading zeros. Everything else,
// printable non-ASCII included, stands as it is. Bytes that are not
// well-formed UTF-8 read as U+FFFD, one per maximal ill-formed subsequence.
std::string quoted(std::string_view text);

// Text that a tool prints but did not write itself (a host name, a failure
// line holding the target's own standard error, anything read back from a
// file), shown so that it cannot act on the terminal: the text as it stands
// when quoted() would change nothing inside its quotes, else quoted(). A
// target whose stderr holds "\e]0;...\a\e[2J" must not retitle and clear the
// screen of whoever reads a summary.
std::string shown(std::string_view text);

// How many times `needle` occurs in `haystack`, counting non-overlapping
// occurrences from the start. An empty needle occurs 0 times.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);

}  // namespace shr::common
