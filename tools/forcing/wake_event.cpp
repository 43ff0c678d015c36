/*
 * Wraps a nonblocking eventfd whose counter adds up signals until one drain reads it back to zero,
 * so several signals may merge into one wake.
 */
#include "wake_event.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "process/system_error.hpp"

namespace shr::tools {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) shr::process::throw_errno();
}

void WakeEvent::signal() const noexcept {
  const std::uint64_t one = 1;
  // A full counter means a wake is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::drain() const noexcept {
  std::uint64_t count = 0;
  // With no signal pending, the read fails at once instead of blocking.
  [[maybe_unused]] const ssize_t got = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace shr::tools
