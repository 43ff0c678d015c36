/*
 * Takes and queries the lock that marks a running listener. Both functions describe the same
 * whole-file write lock, one to set it and the other to ask who holds it.
 */
#include "listener_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "failure.hpp"

namespace vesk {
namespace {

flock whole_file_write_lock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 reaches to the end of the file however far it grows, so even an empty file can
  // be locked.
  lock.l_len = 0;
  return lock;
}

}  // namespace

std::optional<ListenerLock> ListenerLock::acquire(const SessionPaths& paths) {
  UniqueFd fd(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw_system_error("cannot open " + paths.lock);
  // The mode given to open is cut by the umask and ignored for an existing file.
  if (::fchmod(fd.get(), 0600) != 0) throw_system_error("cannot set the mode of " + paths.lock);
  flock lock = whole_file_write_lock();
  if (::fcntl(fd.get(), F_SETLK, &lock) != 0) {
    // POSIX allows either error for a lock held elsewhere.
    if (errno == EAGAIN || errno == EACCES) return std::nullopt;
    throw_system_error("cannot lock " + paths.lock);
  }
  return ListenerLock(std::move(fd));
}

std::optional<pid_t> running_listener(const SessionPaths& paths) {
  UniqueFd fd(::open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw_system_error("cannot open " + paths.lock);
  }
  flock lock = whole_file_write_lock();
  if (::fcntl(fd.get(), F_GETLK, &lock) != 0) throw_system_error("cannot test the lock on " + paths.lock);
  // F_GETLK has overwritten lock: F_UNLCK when nothing conflicts, otherwise the holder's details.
  if (lock.l_type == F_UNLCK) return std::nullopt;
  return lock.l_pid;
}

}  // namespace vesk
