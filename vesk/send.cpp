#include "send.hpp"

#include <unistd.h>

#include "failure.hpp"
#include "fd_io.hpp"
#include "message.hpp"
#include "queue.hpp"
#include "session_dir.hpp"

namespace vesk {

int run_send(const std::string& session, const std::string& sender) {
  require_sender(sender);
  const MessageQueue queue(open_session(session));
  // Room for the longest message and its trailing line feed; a longer input
  // is refused without reading the rest.
  auto input = read_up_to(STDIN_FILENO, max_message_bytes + 1, "standard input");
  if (!input)
    throw Failure("the message is longer than " + std::to_string(max_message_bytes) +
                  " bytes; it was not queued");
  queue.enqueue(Message{sender, message_text_from_input(std::move(*input))});
  return 0;
}

}  // namespace vesk
