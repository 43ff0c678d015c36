// Byte transfer over pipes: writing a whole string and draining two streams.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "process/child.hpp"
#include "process/system_error.hpp"

namespace shr::process {
namespace {

// Keeps SIGPIPE blocked for the calling thread, so that a write to a pipe
// whose reader is gone fails with EPIPE instead of ending the process.
// A SIGPIPE that the write raised is taken back before the mask is restored;
// one that was already pending belongs to someone else and is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  void consume_raised() {
    if (already_pending_) return;
    const timespec no_wait{};
    while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool already_pending_ = false;
};

// Hands what is there to `sink`; false at the end of the stream.
bool read_some(int fd, const OutputSink& sink) {
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got > 0) {
      sink(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      return true;
    }
    if (got == 0) return false;
    if (errno != EINTR) throw_errno();
  }
}

int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                                 std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

namespace {

// Writes what the descriptor takes now; false when it takes nothing more
// without blocking (EAGAIN on a non-blocking descriptor).
bool write_some(int fd, std::string_view& bytes, SigpipeBlock& block) {
  for (;;) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      return true;
    }
    if (put == 0) throw ProcessError("failed to write whole buffer: the write accepted no bytes");
    if (errno == EAGAIN) return false;
    if (errno == EPIPE) {
      block.consume_raised();
      throw ProcessError(EPIPE);
    }
    if (errno != EINTR) throw_errno();
  }
}

void make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno();
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  SigpipeBlock block;
  while (!bytes.empty()) {
    if (!write_some(fd, bytes, block)) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) throw_errno();
    }
  }
}

bool write_all_until(int fd, std::string_view bytes,
                     std::chrono::steady_clock::time_point deadline) {
  make_non_blocking(fd);
  SigpipeBlock block;
  while (!bytes.empty()) {
    if (write_some(fd, bytes, block)) continue;
    const int timeout = poll_timeout(deadline);
    if (timeout == 0) return false;
    // POLLERR (the reader is gone) also calls for a write: it tells EPIPE.
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, timeout) < 0 && errno != EINTR) throw_errno();
  }
  return true;
}

bool drain(std::optional<Fd>& out, std::optional<Fd>& err, std::string& out_text,
           std::string& err_text, std::optional<std::chrono::steady_clock::time_point> deadline) {
  return drain(
      out, err, [&](std::string_view bytes) { out_text.append(bytes); },
      [&](std::string_view bytes) { err_text.append(bytes); }, deadline);
}

bool drain(std::optional<Fd>& out, std::optional<Fd>& err, const OutputSink& to_out,
           const OutputSink& to_err, std::optional<std::chrono::steady_clock::time_point> deadline) {
  struct Stream {
    std::optional<Fd>& fd;
    const OutputSink& sink;
  };
  std::array<Stream, 2> streams{Stream{out, to_out}, Stream{err, to_err}};
  for (;;) {
    std::array<pollfd, 2> watched{};
    std::array<Stream*, 2> owners{};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (!stream.fd || !stream.fd->valid()) continue;
      watched[count] = pollfd{stream.fd->get(), POLLIN, 0};
      owners[count++] = &stream;
    }
    if (count == 0) return true;
    // Checked before every poll, so that a stream that never pauses still stops.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
    const int ready = ::poll(watched.data(), count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    if (ready == 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents & POLLNVAL) throw ProcessError(EBADF);
      // POLLHUP and POLLERR also call for a read: it tells the end or the error.
      if (watched[i].revents == 0) continue;
      if (!read_some(watched[i].fd, owners[i]->sink)) owners[i]->fd.reset();
    }
  }
}

}  // namespace shr::process
