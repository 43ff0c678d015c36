#include "common/tail_collector.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string_view>

#include "common/bounded_capture.hpp"

namespace shr::common {

struct TailCollector::Tail {
  explicit Tail(std::size_t keep) : kept(0, keep) {}

  void add(std::string_view bytes) {
    const std::lock_guard lock(mutex);
    kept.append(bytes);
  }

  mutable std::mutex mutex;
  BoundedCapture kept;  // guarded by mutex; no head, the last bytes only
};

namespace {

void drain_keeping_tail(int fd, TailCollector::Tail& tail) {
  std::array<char, 8 * 1024> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      tail.add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

std::string TailCollector::tail() const {
  if (!tail_) return {};  // moved from
  const std::lock_guard lock(tail_->mutex);
  const KeptText kept = tail_->kept.kept();
  return kept.whole() ? kept.head : kept.tail;
}

TailCollector start_tail_collector(process::Fd fd, std::size_t keep_bytes) {
  auto tail = std::make_shared<TailCollector::Tail>(keep_bytes);
  auto body = [tail, fd = std::move(fd)] { drain_keeping_tail(fd.get(), *tail); };
  BackgroundThread thread = BackgroundThread::start(std::move(body));
  return TailCollector(std::move(thread), std::move(tail));
}

}  // namespace shr::common
