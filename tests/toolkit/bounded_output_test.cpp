// The bounded capture of a target's output: what is kept of it, and the
// token counted in all of it, however the reads cut it.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/bounded_capture.hpp"
#include "common/kept_text.hpp"
#include "common/text.hpp"
#include "common/token_counter.hpp"
#include "common/utf8_stream.hpp"
#include "toolkit/output_capture.hpp"
#include "toolkit/stream_buffer.hpp"
#include "toolkit/stream_lines.hpp"

namespace shr::toolkit {
namespace {

// Every way to cut `text` in two, and into single bytes.
std::vector<std::vector<std::string_view>> cuttings(std::string_view text) {
  std::vector<std::vector<std::string_view>> result;
  for (std::size_t at = 0; at <= text.size(); ++at) result.push_back({text.substr(0, at), text.substr(at)});
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
  result.push_back(bytes);
  return result;
}

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (const auto piece : pieces) text.append(piece);
  return text;
}

TEST(BoundedCapture, KeepsTheOpeningAndTheEndAndCountsTheRest) {
  struct Case {
    std::string name;
    std::size_t written;
    std::size_t piece;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 1},          {"under the head", 5, 1},  {"the head exactly", 8, 3},
      {"into the tail", 12, 5},   {"both bounds exactly", 16, 16}, {"one byte over", 17, 1},
      {"far over, byte by byte", 1000, 1}, {"far over in large pieces", 1000, 300},
      {"far over at once", 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    for (std::size_t i = 0; i < c.written; ++i) whole += static_cast<char>('a' + i % 26);
    common::BoundedCapture capture(8, 8);
    for (std::size_t at = 0; at < whole.size(); at += c.piece) capture.append(std::string_view(whole).substr(at, c.piece));
    const common::KeptText kept = capture.kept();
    EXPECT_EQ(capture.size(), whole.size());
    EXPECT_EQ(kept.size(), whole.size());
    if (whole.size() <= 16) {
      EXPECT_TRUE(kept.whole());
      EXPECT_EQ(kept.head, whole);
      EXPECT_EQ(kept.tail, "");
    } else {
      EXPECT_EQ(kept.head, whole.substr(0, 8));
      EXPECT_EQ(kept.tail, whole.substr(whole.size() - 8));
      EXPECT_EQ(kept.left_out, whole.size() - 16);
    }
  }
}

// A line kept on its own and then appended keeps what appending its every
// byte would have kept.
TEST(BoundedCapture, AppendingAKeptPartEqualsAppendingItsBytes) {
  for (const std::size_t before : {0u, 3u, 8u, 30u}) {
    for (const std::size_t line_size : {0u, 7u, 16u, 17u, 100u}) {
      SCOPED_TRACE(std::to_string(before) + " bytes before a line of " + std::to_string(line_size));
      const std::string first(before, 'p');
      std::string line;
      for (std::size_t i = 0; i < line_size; ++i) line += static_cast<char>('a' + i % 26);
      common::BoundedCapture direct(8, 8);
      direct.append(first);
      direct.append(line);
      common::BoundedCapture part(8, 8);
      part.append(line);
      common::BoundedCapture composed(8, 8);
      composed.append(first);
      composed.append(part.kept());
      EXPECT_EQ(composed.kept().head, direct.kept().head);
      EXPECT_EQ(composed.kept().tail, direct.kept().tail);
      EXPECT_EQ(composed.kept().left_out, direct.kept().left_out);
    }
  }
}

TEST(TokenCounter, CountsAsTheWholeTextWhereverTheReadsCutIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TOKEN", "TOKEN at the start"},
      {"TOKEN", "at the end: TOKEN"},
      {"TOKEN", "twice TOKENTOKEN in a row"},
      {"TOKEN", "TOKE N is not it, nor TOKEn"},
      {"aaa", "aaaaaaa"},  // non-overlapping, from the start: 2
      {"abab", "abababab ababab"},
      {"x", "x-x-x"},
      {"TOKEN", ""},
      {"", "no token counts 0"},
  };
  for (const auto& [token, text] : cases) {
    for (const auto& pieces : cuttings(text)) {
      SCOPED_TRACE("\"" + token + "\" in " + common::quoted(text) + ", cut in " + std::to_string(pieces.size()));
      common::TokenCounter counter(token);
      for (const auto piece : pieces) counter.feed(piece);
      EXPECT_EQ(counter.count(), common::count_occurrences(joined(pieces), token));
    }
  }
}

TEST(Utf8Stream, DecodesAsTheWholeBytesWhereverTheReadsCutThem) {
  const std::vector<std::string> cases = {
      "caf\xC3\xA9",                     // two bytes
      "\xE4\xB8\xAD\xF0\x9F\x98\x80",    // three and four
      "\xE2\x82\xFFx",                   // a sequence cut short, then a stray
      "\xF0\x9F\x98",                    // cut short at the end
      "\xED\xA0\x80",                    // a surrogate: ill-formed
      "\xE0\x80\xAF",                    // overlong
      "\xEF\xBF\xBD",                    // U+FFFD itself
      "a\xC3",                           // a lead byte at the end
  };
  for (const auto& bytes : cases) {
    for (const auto& pieces : cuttings(bytes)) {
      SCOPED_TRACE(common::quoted(common::decode_utf8_lossy(bytes)) + " cut in " + std::to_string(pieces.size()));
      common::Utf8Stream stream;
      std::string text;
      for (const auto piece : pieces) stream.decode(piece, text);
      stream.finish(text);
      EXPECT_EQ(text, common::decode_utf8_lossy(bytes));
    }
  }
}

// The pieces a line reader hands over: `chunks`, each cut after every line
// feed.
std::vector<std::string_view> as_read(const std::vector<std::string_view>& chunks) {
  std::vector<std::string_view> pieces;
  for (std::string_view chunk : chunks) {
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      const std::size_t size = feed == std::string_view::npos ? chunk.size() : feed + 1;
      pieces.push_back(chunk.substr(0, size));
      chunk.remove_prefix(size);
    }
  }
  return pieces;
}

TEST(StreamLines, GiveTheSameTextWhereverTheReadsCutTheLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\n", "a\nb\n"},
      {"x\r\r\n", "x\r\n"},
      {"x\r", "x\r\n"},
      {"\r\n", "\n"},
      {"a\rb\n", "a\rb\n"},
      {"\xE2\x82\xFFx\r\n", "\uFFFD\uFFFDx\n"},
      {"caf\xC3\xA9\n\xC3", "caf\xC3\xA9\n\uFFFD\n"},
  };
  for (const auto& [output, text] : cases) {
    for (const auto& chunks : cuttings(output)) {
      SCOPED_TRACE(common::quoted(output) + " read in " + std::to_string(chunks.size()) + " chunks");
      StreamBuffer buffer;
      StreamLines lines(buffer);
      for (const auto piece : as_read(chunks)) lines.take(piece);
      lines.finish();
      EXPECT_EQ(buffer.snapshot().text.head, text);
    }
  }
}

// One listener line of `size` bytes of filler with the token at `at`,
// appended in pieces of `piece` bytes as the collector appends it.
StreamBuffer::Snapshot one_line(std::size_t size, std::size_t at, std::size_t piece, std::string_view token) {
  std::string line(size, 'x');
  line.replace(at, token.size(), token);
  StreamBuffer buffer{std::string(token)};
  for (std::size_t i = 0; i < line.size(); i += piece) buffer.append_piece(std::string_view(line).substr(i, piece));
  buffer.end_line();
  return buffer.snapshot();
}

TEST(StreamBuffer, CountsTheTokenInTheWholeTextAndKeepsItsEnds) {
  constexpr std::string_view token = "RACE_TOKEN_body_1_2";
  constexpr std::size_t bound = kKeptHeadBytes + kKeptTailBytes;
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t at;
    std::size_t piece;
  };
  const std::vector<Case> cases = {
      {"at the start", 1'000'000, 0, 8192},
      {"across the head's end", 1'000'000, kKeptHeadBytes - 5, 8192},
      {"in the part left out", 1'000'000, 500'000, 8192},
      {"across the tail's start", 1'000'000, 1'000'000 - kKeptTailBytes + 1 - 5, 8192},  // the line feed ends the tail
      {"at the very end", 1'000'000, 1'000'000 - token.size(), 8192},
      {"split across reads", 1'000'000, 8192 * 30 - 7, 8192},
      {"split byte by byte", 100'000, 60'000, 1},
      {"a line just under the bounds", bound - 1, 100, 8192},   // with its line feed, just fits
      {"a line just over the bounds", bound, 100, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamBuffer::Snapshot snapshot = one_line(c.size, c.at, c.piece, token);
    EXPECT_EQ(snapshot.token_count, 1u);
    ASSERT_EQ(snapshot.lines_with_token, 1u);
    EXPECT_EQ(snapshot.token_lines.at(0).bytes, c.size);
    EXPECT_EQ(snapshot.text.size(), c.size + 1);
    EXPECT_EQ(snapshot.text.whole(), c.size + 1 <= bound);
    if (!snapshot.text.whole()) {
      EXPECT_EQ(snapshot.text.head.size(), kKeptHeadBytes);
      EXPECT_EQ(snapshot.text.tail.size(), kKeptTailBytes);
      EXPECT_TRUE(snapshot.text.tail.ends_with("\n"));
      const std::string shown = common::quoted_kept(snapshot.text);
      EXPECT_NE(shown.find(common::left_out_note(c.size + 1 - bound)), std::string::npos) << shown.substr(0, 100);
    }
  }
}

TEST(StreamBuffer, KeepsTheFirstLinesWithTheTokenAndCountsTheRest) {
  StreamBuffer buffer{std::string("TOK")};
  for (std::size_t i = 0; i < kKeptTokenLines + 5; ++i) buffer.append("line " + std::to_string(i) + " TOK");
  buffer.append("no token");
  const StreamBuffer::Snapshot snapshot = buffer.snapshot();
  EXPECT_EQ(snapshot.token_count, kKeptTokenLines + 5);
  EXPECT_EQ(snapshot.lines_with_token, kKeptTokenLines + 5);
  ASSERT_EQ(snapshot.token_lines.size(), kKeptTokenLines);
  EXPECT_EQ(snapshot.token_lines.front().opening, "line 0 TOK");
}

TEST(KeptText, NamesWhatItLeftOutAndCutsAtCharacters) {
  EXPECT_EQ(common::left_out_note(700), "… 700 bytes left out …");
  EXPECT_EQ(common::left_out_note(1), "… 1 byte left out …");
  EXPECT_EQ(common::left_out_note(313'524'224), "… 299 MiB (313524224 bytes) left out …");
  EXPECT_EQ(common::left_out_note(5 * 1024 + 3), "… 5 KiB (5123 bytes) left out …");

  // "é" (C3 A9) cut after its first byte at the head's end, and "中"
  // (E4 B8 AD) cut after its first byte at the tail's start.
  const common::KeptText kept{.head = "ab\xC3", .tail = "\xB8\xAD" "cd", .left_out = 10};
  EXPECT_EQ(common::quoted_kept(kept), "\"ab\" … 13 bytes left out … \"cd\"");
  EXPECT_EQ(common::plain_kept(kept), "ab\n… 13 bytes left out …\ncd");
  EXPECT_EQ(common::quoted_kept(common::KeptText{.head = "a\nb", .tail = "", .left_out = 0}), "\"a\\nb\"");
}

}  // namespace
}  // namespace shr::toolkit
