// A pipe for feeding a collector in tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "process/fd.hpp"

namespace shr::testing {

struct PipePair {
  process::Fd read;
  process::Fd write;
};

inline PipePair make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return PipePair{process::Fd(ends[0]), process::Fd(ends[1])};
}

}  // namespace shr::testing
