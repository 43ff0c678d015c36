/*
 * Points descriptors 1 and 2 at one in-memory file, and later reads it and puts the old
 * descriptors back. Both share one file offset, so output and error text land in the order
 * written. Streams are flushed before each switch, so that buffered text reaches the side it was
 * written for.
 */
#include "runner/output_capture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace shr::runner {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void flush_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

int redirect(int from, int onto) {
  while (dup2(from, onto) < 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

}  // namespace

OutputCapture::OutputCapture() {
  sink_ = memfd_create("check-output", MFD_CLOEXEC);
  if (sink_ < 0) throw_errno("capture output: memfd_create");
  flush_streams();
  // The copies are numbered 3 or higher, clear of the standard descriptors, and close on exec.
  saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_out_ < 0 || saved_err_ < 0 || redirect(sink_, STDOUT_FILENO) < 0 ||
      redirect(sink_, STDERR_FILENO) < 0) {
    const int error = errno;
    // No destructor runs after a constructor throws, so undo here; restore may change errno, hence
    // the copy.
    restore();
    errno = error;
    throw_errno("capture output: redirect");
  }
}

OutputCapture::~OutputCapture() { restore(); }

void OutputCapture::restore() noexcept {
  if (saved_out_ >= 0 || saved_err_ >= 0) flush_streams();
  if (saved_out_ >= 0) {
    redirect(saved_out_, STDOUT_FILENO);
    close(saved_out_);
    saved_out_ = -1;
  }
  if (saved_err_ >= 0) {
    redirect(saved_err_, STDERR_FILENO);
    close(saved_err_);
    saved_err_ = -1;
  }
  if (sink_ >= 0) {
    close(sink_);
    sink_ = -1;
  }
}

std::string OutputCapture::finish() {
  flush_streams();
  std::string captured;
  char chunk[8192];
  for (off_t offset = 0;;) {
    // pread leaves the shared offset alone, where a child still running would go on writing.
    const ssize_t got = pread(sink_, chunk, sizeof chunk, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    captured.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  restore();
  return captured;
}

}  // namespace shr::runner
