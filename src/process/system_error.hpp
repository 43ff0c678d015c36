// The system's description of an errno value, for the layer's own errors.
#pragma once

#include <string>

namespace shr::process {

// strerror, but safe to call from any thread.
std::string describe(int system_error);

// Throws ProcessError for the current errno.
[[noreturn]] void throw_errno();

}  // namespace shr::process
