/*
 * Passes messages from the queue to a descriptor with at most one claim in hand, so a failed write
 * concerns that message alone.
 */
#include "delivery.hpp"

#include "fd_io.hpp"

namespace vesk {
namespace {

LineWritten write_or_requeue(const MessageQueue& queue, const Claim& claim, int fd) {
  LineWritten written = LineWritten::reader_gone;
  try {
    written = write_line(fd, claim.message.text);
  } catch (...) {
    queue.requeue(claim);
    throw;
  }
  if (written == LineWritten::reader_gone) queue.requeue(claim);
  return written;
}

}  // namespace

OutputState deliver_pending(const MessageQueue& queue, int fd) {
  // The names are listed once, so a message queued during the loop waits for the next call.
  for (const std::string& name : queue.pending()) {
    const auto claim = queue.claim(name);
    if (!claim) continue;
    if (write_or_requeue(queue, *claim, fd) == LineWritten::reader_gone) return OutputState::closed;
    queue.release(*claim);
  }
  return OutputState::open;
}

}  // namespace vesk
