// An owned file descriptor, closed when released.
#pragma once

#include <utility>

namespace shr::process {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Takes ownership of `fd` and moves it to a number of 3 or above, close-on-
// exec. When this process's standard streams are closed, new descriptors get
// 0, 1 or 2: one kept there would take in whatever this process later writes
// to its "standard error", and a child's end sitting on the number another of
// its streams is wired to could be overwritten by that dup2 before its own.
// Throws ProcessError when it cannot be moved.
Fd above_standard_streams(int fd);

}  // namespace shr::process
