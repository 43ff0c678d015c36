#include "process/system_error.hpp"

#include <cerrno>
#include <cstring>

#include "process/child.hpp"

namespace shr::process {

std::string describe(int system_error) {
  char buffer[256];
  // The GNU strerror_r returns either buffer or a static text.
  return ::strerror_r(system_error, buffer, sizeof buffer);
}

void throw_errno() { throw ProcessError(errno); }

ProcessError::ProcessError(int system_error)
    : std::runtime_error(describe(system_error)), error_(system_error) {}

}  // namespace shr::process
