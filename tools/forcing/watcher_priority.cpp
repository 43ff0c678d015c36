#include "watcher_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace shr::tools {

bool raise_watcher_priority() noexcept {
  const auto thread = static_cast<id_t>(::gettid());
  // getpriority may return -1 as a value: only errno tells an error apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && now <= kWatcherNice) return true;
  return ::setpriority(PRIO_PROCESS, thread, kWatcherNice) == 0;
}

}  // namespace shr::tools
