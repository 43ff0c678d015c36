#include "common/tail_collector.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <string_view>


namespace shr::common {

struct TailCollector::Tail {
  explicit Tail(std::size_t keep) : keep_bytes(keep) {}

  void add(std::string_view bytes) {
    const std::lock_guard lock(mutex);
    if (bytes.size() >= keep_bytes) {
      text.assign(bytes.substr(bytes.size() - keep_bytes));
      return;
    }
    text += bytes;
    if (text.size() > keep_bytes) text.erase(0, text.size() - keep_bytes);
  }

  const std::size_t keep_bytes;
  mutable std::mutex mutex;
  std::string text;  // guarded by mutex; at most keep_bytes long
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
  return tail_->text;
}

TailCollector start_tail_collector(process::Fd fd, std::size_t keep_bytes) {
  auto tail = std::make_shared<TailCollector::Tail>(keep_bytes);
  auto body = [tail, fd = std::move(fd)] { drain_keeping_tail(fd.get(), *tail); };
  BackgroundThread thread = BackgroundThread::start(std::move(body));
  return TailCollector(std::move(thread), std::move(tail));
}

}  // namespace shr::common
