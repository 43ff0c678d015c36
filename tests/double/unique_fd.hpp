// An owned file descriptor, closed when released.
#pragma once

#include <unistd.h>

#include <utility>

namespace vesk_double {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  // The source keeps -1, so its destructor closes nothing and the descriptor is closed once.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    // Descriptor 0 is a valid one, so only negative values mean that nothing is owned.
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace vesk_double
