#include "common/interrupt_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace shr::common {
namespace {

bool ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A signal the process was started with ignored (nohup, a shell's background
// job) stays ignored: blocked, it would be queued and read after all, since
// the kernel keeps a blocked signal even when its action is to ignore it.
sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (!ignored(signal)) sigaddset(&set, signal);
  }
  return set;
}

int or_throw(int result, const char* what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

}  // namespace

void block_interrupts() {
  const sigset_t set = interrupts();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  }
}

InterruptWatch::InterruptWatch(std::function<void(int)> on_signal) {
  block_interrupts();
  const sigset_t set = interrupts();
  signals_ = shr::process::Fd(or_throw(::signalfd(-1, &set, SFD_CLOEXEC), "signalfd"));
  wake_ = shr::process::Fd(or_throw(::eventfd(0, EFD_CLOEXEC), "eventfd"));
  thread_ = std::jthread([this, on_signal = std::move(on_signal)] { watch(on_signal); });
}

InterruptWatch::~InterruptWatch() {
  const std::uint64_t one = 1;
  // An eventfd write of 1 fails only when the counter would overflow, which
  // takes 2^64 - 1 writes; the thread wakes either way.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void InterruptWatch::watch(const std::function<void(int)>& on_signal) const {
  std::array<pollfd, 2> fds{{{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot happen with valid descriptors; a watch that ends is safer than a spin
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        on_signal(static_cast<int>(info.ssi_signo));
      }
      continue;  // a signal that came with the wake-up is not lost
    }
    if (fds[1].revents != 0) return;
  }
}

void end_as_signal(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  ::raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // Only a signal whose default action is to be ignored gets here.
  std::_Exit(128 + signal);
}

}  // namespace shr::common
