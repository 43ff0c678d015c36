// The mark of a running listener: a write lock (fcntl) on the session's
// listener.lock, held for the listener's whole life. The kernel drops it when
// the process ends, however it ends, so a free lock means no listener runs,
// and a held one names the listener's pid to anyone who asks.
#pragma once

#include <sys/types.h>

#include <optional>

#include "session_dir.hpp"
#include "unique_fd.hpp"

namespace vesk {

class ListenerLock {
 public:
  // The lock for this process, or nullopt when another listener holds it.
  static std::optional<ListenerLock> acquire(const SessionPaths& paths);

 private:
  explicit ListenerLock(UniqueFd fd) : fd_(std::move(fd)) {}

  // fcntl locks end when the process closes any descriptor of the file, so
  // this is the only one the listener ever opens.
  UniqueFd fd_;
};

// The pid of the session's running listener, or nullopt when none runs. Only
// tests the lock: it never takes it, so it cannot turn a listener away. Never
// for the listener itself: closing its descriptor here would drop its lock.
std::optional<pid_t> running_listener(const SessionPaths& paths);

}  // namespace vesk
