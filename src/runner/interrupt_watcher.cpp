#include "runner/interrupt_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "process/interruption.hpp"

namespace shr::runner {
namespace {

constexpr std::array kInterruptions = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

sigset_t interruption_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterruptions) sigaddset(&set, signal);
  return set;
}

// Cleans up, then lets the signal do what it does by default: end the process.
[[noreturn]] void end_as(int signal) {
  process::interruption::run_cleanup();
  ::signal(signal, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
  // Only a handler installed meanwhile could bring us here; the signal's
  // meaning stays the same.
  ::_exit(128 + signal);
}

// Waits for an interruption or the wake-up; returns only on the wake-up.
void watch(int signals, int wake) {
  for (;;) {
    std::array<pollfd, 2> watched{pollfd{signals, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot watch any more; the default dispositions are blocked, not lost
    }
    if (watched[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      end_as(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
  const sigset_t set = interruption_set();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, &previous_mask_); error != 0) {
    errno = error;
    throw_errno("block interruption signals");
  }
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!signals_.valid() || !wake_.valid()) {
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    errno = error;
    throw_errno("watch interruption signals");
  }
  thread_ = std::thread(watch, signals_.get(), wake_.get());
}

InterruptWatcher::~InterruptWatcher() {
  const std::uint64_t one = 1;
  if (::write(wake_.get(), &one, sizeof one) == sizeof one) thread_.join();
  else thread_.detach();
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

}  // namespace shr::runner
