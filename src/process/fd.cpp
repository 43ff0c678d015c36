#include "process/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "process/system_error.hpp"

namespace shr::process {

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    // On Linux the descriptor is gone even when close reports EINTR, so a
    // retry could close a descriptor that another thread has just opened.
    ::close(fd_);
  }
  fd_ = fd;
}

Fd above_standard_streams(int fd) {
  Fd owned(fd);
  if (fd > 2) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_errno();
  return Fd(moved);
}

}  // namespace shr::process
