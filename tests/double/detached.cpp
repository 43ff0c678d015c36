#include "detached.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "files.hpp"

namespace vesk_double {
namespace {

// The middle process's exit code when it could not make the grandchild.
constexpr int kMiddleFailed = 1;

// The middle process's handle on itself (a pidfd), which the grandchild
// inherits: it turns readable only once the middle has exited and its
// children have been handed to their adopter. -1 on kernels without pidfds.
int handle_on_self() { return static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)); }

// In the grandchild: waits for the middle process to have exited, so that
// the grandchild's parent, as it logs it, is already its adopter.
void await_adoption(int middle) {
  if (middle < 0) return;
  pollfd ended{middle, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
  ::close(middle);
}

// The call the grandchild is handed: one byte on the pipe, which is what the
// started process waits for (the pipe's end would not do: helpers the
// grandchild starts keep copies of it), then the grandchild's end closed.
Ready ready_call(int pipe_end) {
  auto end = std::make_shared<int>(pipe_end);
  return [end] {
    if (*end < 0) return;
    try {
      write_all(*end, "r");
    } catch (const std::system_error&) {  // the started process has gone: nobody to tell
    }
    ::close(*end);
    *end = -1;
  };
}

int reaped_status(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  return status;
}

int fail(std::string_view why) {
  try {
    write_all(STDERR_FILENO, "vesk_double: " + std::string(why) + "\n");
  } catch (const std::system_error&) {  // nobody reads it
  }
  return 1;
}

}  // namespace

int in_detached_grandchild(const std::function<int(const Ready&)>& work) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const pid_t middle = ::fork();
  if (middle < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (middle == 0) {
    ::close(ready[0]);
    if (::setsid() < 0) ::_exit(kMiddleFailed);
    const int self = handle_on_self();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? kMiddleFailed : 0);
    await_adoption(self);
    return work(ready_call(ready[1]));
  }
  ::close(ready[1]);
  const int status = reaped_status(middle);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(ready[0]);
    return fail("the detached listener's middle process failed");
  }
  char said = 0;
  ssize_t got = 0;
  while ((got = ::read(ready[0], &said, 1)) < 0 && errno == EINTR) {
  }
  const int error = errno;
  ::close(ready[0]);
  if (got < 0) throw std::system_error(error, std::generic_category(), "read the detached listener's pipe");
  if (got == 0) return fail("the detached listener ended before it was listening");
  return 0;
}

}  // namespace vesk_double
