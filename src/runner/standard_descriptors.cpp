/*
 * Walks descriptors 0 to 2 upwards and puts /dev/null on each closed one, giving up at the first
 * that cannot be filled.
 */
#include "runner/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace shr::runner {
namespace {

bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// The lower descriptors are open by now, so open() picks `fd` itself.
bool open_null_onto(int fd) {
  const int opened = open("/dev/null", O_RDWR);
  if (opened < 0) return false;
  if (opened == fd) return true;
  // Needed only when open() returned another number. errno is saved around close(), which may
  // overwrite the error the caller prints.
  const bool moved = dup2(opened, fd) == fd;
  const int error = errno;
  close(opened);
  errno = error;
  return moved;
}

}  // namespace

bool open_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!is_closed(fd) || open_null_onto(fd)) continue;
    std::fprintf(stderr, "error: cannot open /dev/null onto closed descriptor %d: %s\n", fd,
                 std::generic_category().message(errno).c_str());
    return false;
  }
  return true;
}

}  // namespace shr::runner
