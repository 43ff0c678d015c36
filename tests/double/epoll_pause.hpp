// The listener's pause as an event loop would take it: one epoll_wait on a
// signalfd for SIGTERM and on an inotify watch of the session's directory, so
// that it lasts until SIGTERM, until a file there changes, or until the time
// given. An idle listener is thus always inside epoll_wait, which on Linux
// fails with EINTR once the process has been stopped and resumed in it, even
// with no signal handler (signal(7)); the pause reports that as
// PauseEnd::interrupted rather than retrying.
#pragma once

#include <filesystem>

#include "blocked_sigterm.hpp"
#include "pause.hpp"
#include "unique_fd.hpp"

namespace vesk_double {

class EpollPause final : public Pause {
 public:
  // Creates `watched` if it is missing. Throws std::system_error naming the
  // call that failed.
  explicit EpollPause(const std::filesystem::path& watched);

  PauseEnd wait(std::chrono::milliseconds longest) override;

 private:
  BlockedSigterm blocked_;  // before the signalfd: it reads only a blocked signal
  UniqueFd signals_;
  UniqueFd changes_;
  UniqueFd epoll_;
};

}  // namespace vesk_double
