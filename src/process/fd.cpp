#include "process/fd.hpp"

#include <unistd.h>

namespace shr::process {

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    // On Linux the descriptor is gone even when close reports EINTR, so a
    // retry could close a descriptor that another thread has just opened.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace shr::process
