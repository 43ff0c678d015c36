#include "listener.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "atomic_file.hpp"
#include "delivery.hpp"
#include "failure.hpp"
#include "listener_lock.hpp"
#include "queue.hpp"
#include "session_dir.hpp"
#include "session_info.hpp"

namespace vesk {
namespace {

// SIGTERM and SIGINT arrive through a descriptor, so the loop sees them
// between two messages, never inside a write. They stay blocked for the rest
// of the process: a second signal cannot then kill it on its way out.
UniqueFd signal_descriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) throw_system_error("cannot block SIGTERM and SIGINT");
  UniqueFd fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd) throw_system_error("cannot create a signal descriptor");
  return fd;
}

// What woke the listener, gathered from one round of events.
struct Wake {
  bool signalled = false;
  bool stop_requested = false;
  bool queue_changed = false;
  bool output_closed = false;
  bool session_removed = false;
};

class Listener {
 public:
  Listener(const ListenOptions& options, SessionPaths paths, ListenerLock lock, UniqueFd signals)
      : queue_(std::move(paths)),
        stop_request_(queue_.paths().stop_request(::getpid())),
        stop_request_name_(queue_.paths().stop_request_name(::getpid())),
        lock_(std::move(lock)),
        signals_(std::move(signals)),
        pulse_ms_(static_cast<int>(std::chrono::milliseconds(options.pulse_interval).count())) {}

  int run() {
    watch_session();
    publish_session_id(paths(), new_session_id());
    queue_.recover_abandoned();
    // The first round looks at everything, as a pulse does: messages and a
    // stop request may have come before the watches existed.
    Wake wake = pulse();
    for (;;) {
      if (wake.signalled) return 0;
      if (wake.stop_requested) {
        remove_file(stop_request_);
        return 0;
      }
      if (wake.session_removed) throw Failure("the session directory " + paths().dir + " was removed");
      if (wake.output_closed) return 0;
      if (wake.queue_changed && deliver_pending(queue_, STDOUT_FILENO) == OutputState::closed) return 0;
      wake = wait();
    }
  }

 private:
  const SessionPaths& paths() const { return queue_.paths(); }

  // Messages and stop requests both arrive by rename, so IN_MOVED_TO is all
  // that needs watching. The watches exist before the first read of the
  // queue, so nothing queued after that read goes unnoticed.
  void watch_session() {
    inotify_ = UniqueFd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!inotify_) throw_system_error("cannot create an inotify instance");
    pending_watch_ = add_watch(paths().pending);
    session_watch_ = add_watch(paths().dir);
  }

  int add_watch(const std::string& dir) const {
    const int watch = ::inotify_add_watch(inotify_.get(), dir.c_str(), IN_MOVED_TO | IN_ONLYDIR);
    if (watch < 0) throw_system_error("cannot watch " + dir);
    return watch;
  }

  // Standard output is polled for no event at all: poll still reports
  // POLLERR/POLLHUP once the reader of a pipe or terminal is gone.
  Wake wait() const {
    std::array<pollfd, 3> fds{{{inotify_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), pulse_ms_);
    if (ready < 0) {
      if (errno == EINTR) return {};
      throw_system_error("cannot wait for messages");
    }
    Wake wake;
    if (ready == 0) return pulse();
    if (fds[0].revents != 0) read_notifications(wake);
    wake.signalled = (fds[1].revents & POLLIN) != 0 && consume_signal();
    wake.output_closed = (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    return wake;
  }

  // No notification for a whole pulse interval: look anyway.
  Wake pulse() const {
    Wake wake;
    wake.queue_changed = true;
    wake.stop_requested = ::access(stop_request_.c_str(), F_OK) == 0;
    wake.session_removed = !is_directory(paths().pending);
    return wake;
  }

  bool consume_signal() const {
    signalfd_siginfo info{};
    return ::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
  }

  void read_notifications(Wake& wake) const {
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (;;) {
      const ssize_t length = ::read(inotify_.get(), buffer.data(), buffer.size());
      if (length < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return;
        throw_system_error("cannot read file-system notifications");
      }
      for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + offset, sizeof event);
        const char* name = buffer.data() + offset + sizeof event;
        note(event, event.len > 0 ? name : "", wake);
        offset += sizeof event + event.len;
      }
    }
  }

  void note(const inotify_event& event, std::string_view name, Wake& wake) const {
    if (event.mask & IN_Q_OVERFLOW) {
      // Notifications were lost: look at everything they could have said.
      const Wake looked = pulse();
      wake.queue_changed = true;
      wake.stop_requested = wake.stop_requested || looked.stop_requested;
      wake.session_removed = wake.session_removed || looked.session_removed;
    } else if (event.mask & IN_IGNORED) {
      wake.session_removed = true;
    } else if (event.wd == pending_watch_) {
      wake.queue_changed = true;
    } else if (event.wd == session_watch_ && name == stop_request_name_) {
      wake.stop_requested = true;
    }
  }

  MessageQueue queue_;
  std::string stop_request_;
  std::string stop_request_name_;
  ListenerLock lock_;
  UniqueFd signals_;
  UniqueFd inotify_;
  int pending_watch_ = -1;
  int session_watch_ = -1;
  int pulse_ms_;
};

}  // namespace

int run_listener(const ListenOptions& options) {
  UniqueFd signals = signal_descriptor();
  // A closed standard output shows as EPIPE from write, not as a fatal signal.
  ::signal(SIGPIPE, SIG_IGN);
  SessionPaths paths = options.setup ? create_session(options.session) : open_session(options.session);
  // A request for an earlier listener that had our pid. Once we hold the lock
  // a stop may address a request to us, so it must go before.
  remove_file(paths.stop_request(::getpid()));
  auto lock = ListenerLock::acquire(paths);
  if (!lock) throw Failure("a listener is already running for session " + in_quotes(options.session));
  return Listener(options, std::move(paths), std::move(*lock), std::move(signals)).run();
}

}  // namespace vesk
