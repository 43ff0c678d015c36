// Handing a session's queued messages to one output, each exactly once.
#pragma once

#include "queue.hpp"

namespace vesk {

enum class OutputState { open, closed };

// Delivers the queued messages to fd, oldest first: claim one, write it as one
// line, release it. Messages other consumers take first are skipped. When the
// output turns out closed, the message in hand is queued again and closed is
// returned; on any other failure it is queued again and the error thrown.
OutputState deliver_pending(const MessageQueue& queue, int fd);

}  // namespace vesk
