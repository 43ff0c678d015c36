/*
 * Checks a message and its sender before queueing, and converts between a Message and the bytes of
 * its file.
 */
#include "message.hpp"

#include "failure.hpp"

namespace vesk {

std::string message_text_from_input(std::string input) {
  // Only one line feed goes: "hi" followed by two keeps the second and is refused below.
  if (!input.empty() && input.back() == '\n') input.pop_back();
  // Measured after the removal, so 65537 bytes ending in a line feed are accepted.
  if (input.size() > max_message_bytes)
    throw Failure("the message is longer than " + std::to_string(max_message_bytes) +
                  " bytes; it was not queued");
  if (input.empty()) throw Failure("the message is empty; it was not queued");
  if (input.find('\n') != std::string::npos)
    throw Failure("the message holds a line feed; a message is one line, so it was not queued");
  return input;
}

void require_sender(std::string_view sender) {
  if (sender.empty()) throw Failure("the sender's name is empty");
  if (sender.size() > max_sender_bytes)
    throw Failure("the sender's name is longer than " + std::to_string(max_sender_bytes) + " bytes");
  if (sender.find('\n') != std::string_view::npos)
    throw Failure("the sender's name " + in_quotes(sender) + " holds a line feed");
}

std::string encode_message(const Message& message) { return message.sender + '\n' + message.text; }

Message decode_message(std::string_view file) {
  // The first line feed separates the parts, which holds only because require_sender refuses one
  // in the name; encode_message itself checks nothing.
  const auto end_of_sender = file.find('\n');
  if (end_of_sender == std::string_view::npos) return Message{"", std::string(file)};
  return Message{std::string(file.substr(0, end_of_sender)), std::string(file.substr(end_of_sender + 1))};
}

}  // namespace vesk
