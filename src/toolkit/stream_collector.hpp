// The stream collector: a background thread that drains the listener's
// standard output line by line into the stream buffer, so the listener never
// stalls on a full pipe and the scenario never reads the pipe itself.
#pragma once

#include <chrono>
#include <memory>
#include <source_location>

#include "process/fd.hpp"
#include "common/background_thread.hpp"
#include "toolkit/stream_buffer.hpp"

namespace shr::toolkit {

// The scenario's hold on the collector. Releasing it without a join leaves
// the collector running detached with its share of the buffer and the pipe,
// until the listener's output ends or the process exits.
class CollectorHandle {
 public:
  explicit CollectorHandle(common::BackgroundThread thread) : thread_(std::move(thread)) {}

  // Waits until the collector has ended, which is when the pipe reports the
  // end of the stream: once every process holding its write end has closed
  // it. A process that the listener started and that inherited the
  // listener's standard output keeps this waiting after the listener is gone;
  // join_until bounds that wait.
  void join() { thread_.join(); }
  // As join, until the deadline; true when the collector ended in time.
  bool join_until(std::chrono::steady_clock::time_point deadline) {
    return thread_.join_until(deadline);
  }

 private:
  common::BackgroundThread thread_;
};

// Starts the collector with its own share of `buffer` and the pipe's read end.
// Per line (read through an 8 KiB buffer, a piece at a time, so that a line
// of any length passes through in the same memory): a line feed at its end
// is removed, and then one carriage return before it; the rest is decoded
// with one U+FFFD for each maximal ill-formed subsequence (a character cut
// by a read waits for its other bytes) and appended to the buffer as it
// comes, and one line feed ends it (toolkit/stream_buffer.hpp). The
// collector reads to the end of the stream, whatever its bytes; it stops
// only there, at a failed read or at a poisoned lock, and then closes the
// read end. Fails the check with "failed to spawn thread: <system
// description>" when the thread cannot be started.
CollectorHandle start_stream_collector(std::shared_ptr<StreamBuffer> buffer,
                                       process::Fd listener_stdout,
                                       std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
