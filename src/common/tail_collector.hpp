// A background drain that keeps only the last bytes of a stream: for a child's
// standard error, which nobody reads otherwise, so that a child writing a lot
// there never blocks, while the end of what it wrote stays at hand for a
// failure message.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "process/fd.hpp"
#include "common/background_thread.hpp"

namespace shr::common {

class TailCollector {
 public:
  struct Tail;  // what the thread and the handle share

  TailCollector(BackgroundThread thread, std::shared_ptr<Tail> tail)
      : thread_(std::move(thread)), tail_(std::move(tail)) {}

  // The last bytes read so far (all of them once the stream has ended).
  std::string tail() const;

  // As CollectorHandle's: the stream ends when every writer has closed it.
  void join() { thread_.join(); }
  bool join_until(std::chrono::steady_clock::time_point deadline) {
    return thread_.join_until(deadline);
  }

 private:
  BackgroundThread thread_;
  std::shared_ptr<Tail> tail_;
};

// Reads `fd` to its end (or a read error) in the background, keeping the last
// `keep_bytes` bytes; closes it then. Releasing the handle detaches a thread
// that still runs. Throws std::system_error when the thread cannot be started.
TailCollector start_tail_collector(process::Fd fd, std::size_t keep_bytes);

}  // namespace shr::common
