/*
 * Loops around read and write that hide partial transfers and interruptions from callers. Both
 * writers advance through write_some, which hands back a negative errno instead of throwing, so
 * write_line can turn EPIPE into a result where write_all throws for it.
 */
#include "fd_io.hpp"

#include <poll.h>
#include <unistd.h>

#include "failure.hpp"

namespace vesk {
namespace {

// An output descriptor someone set to non-blocking: wait until it takes more.
void wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  // The timeout of -1 waits without limit. An error on fd ends the wait too, and the next write
  // then reports it.
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

// Bytes written, or -errno.
ssize_t write_some(int fd, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      wait_writable(fd);
      continue;
    }
    return -errno;
  }
}

}  // namespace

void write_all(int fd, std::string_view bytes, const std::string& what) {
  while (!bytes.empty()) {
    const ssize_t n = write_some(fd, bytes);
    if (n < 0) throw_system_error("cannot write " + what, static_cast<int>(-n));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

LineWritten write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = write_some(fd, rest);
    if (n == -EPIPE) return LineWritten::reader_gone;
    if (n < 0) throw_system_error("cannot write to standard output", static_cast<int>(-n));
    // Only a partial write leaves something here, and the loop goes on from the first unwritten
    // byte.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return LineWritten::yes;
}

std::optional<std::string> read_up_to(int fd, std::size_t limit, const std::string& what) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error("cannot read " + what);
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // Tested after appending, so exactly limit bytes still pass: with a limit of 65536, the
    // 65537th byte gives nullopt.
    if (content.size() > limit) return std::nullopt;
  }
}

}  // namespace vesk
