/*
 * Waits in a single epoll_wait for SIGTERM, a change in the watched directory or a timeout, and
 * tells the caller which kind of end it was. The constructor sets up both descriptors and
 * registers them with epoll; wait then empties them without blocking, so that old events do not
 * end the next pause.
 */
#include "epoll_pause.hpp"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace vesk_double {
namespace {

UniqueFd checked(int fd, const std::string& call) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), call);
  return UniqueFd(fd);
}

void add_to(const UniqueFd& epoll, const UniqueFd& fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd.get();
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

// Reads what is queued, so that the next wait sleeps until something new.
void drain(const UniqueFd& fd) {
  std::array<char, 4096> events;
  // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends; a
  // blocking one would hang here.
  while (::read(fd.get(), events.data(), events.size()) > 0) {
  }
}

}  // namespace

EpollPause::EpollPause(const std::filesystem::path& watched)
    : signals_(checked(::signalfd(-1, &blocked_.set(), SFD_CLOEXEC | SFD_NONBLOCK), "signalfd")),
      changes_(checked(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK), "inotify_init1")),
      epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")) {
  // The directory must exist before the watch is added, because inotify cannot watch a missing
  // path.
  std::filesystem::create_directories(watched);
  // Every file the listener looks at arrives by a rename or is created there.
  if (::inotify_add_watch(changes_.get(), watched.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    throw std::system_error(errno, std::generic_category(), "inotify_add_watch " + watched.string());
  }
  add_to(epoll_, signals_);
  add_to(epoll_, changes_);
}

PauseEnd EpollPause::wait(std::chrono::milliseconds longest) {
  std::array<epoll_event, 2> ready;
  // A negative timeout would make epoll_wait sleep without limit, so -5 ms becomes 0 and returns
  // at once.
  const int count = ::epoll_wait(epoll_.get(), ready.data(), static_cast<int>(ready.size()),
                                 static_cast<int>(std::max<long>(longest.count(), 0)));
  if (count < 0 && errno == EINTR) return PauseEnd::interrupted;
  if (count < 0) throw std::system_error(errno, std::generic_category(), "epoll_wait");
  // Emptied before the caller looks, so a change made during that look stays queued and ends the
  // next wait.
  drain(changes_);
  signalfd_siginfo taken{};
  // Tried after a timeout as well, when the read simply fails. If a file change and SIGTERM are
  // both ready, SIGTERM decides the result.
  if (::read(signals_.get(), &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
    return PauseEnd::terminated;
  }
  return PauseEnd::look_again;
}

}  // namespace vesk_double
