// A message: what a sender may queue, and how it is kept in its file.
//
// A message is one line of text: at most max_message_bytes bytes, not empty,
// holding no line feed, so that a consumer prints it as exactly one line. Its
// file holds the sender's name, a line feed, and the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::size_t max_message_bytes = 64 * 1024;
inline constexpr std::size_t max_sender_bytes = 200;

struct Message {
  std::string sender;
  std::string text;
};

// The message in input: one trailing line feed removed, then checked against
// the rules above. Throws Failure naming the broken rule.
std::string message_text_from_input(std::string input);

// Throws Failure unless sender is 1 to max_sender_bytes bytes without a line
// feed.
void require_sender(std::string_view sender);

std::string encode_message(const Message& message);
// A file without the sender's line is taken as text alone.
Message decode_message(std::string_view file);

}  // namespace vesk
