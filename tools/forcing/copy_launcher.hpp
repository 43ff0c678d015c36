// What a copy's launcher (soak_copy, copy_launcher.cpp) tells the soak over
// the socket it is given as descriptor 3, in one message
// (descriptor_passing.hpp): the error with which the kernel refused the
// mailbox filter (0 when it took it), the check's pid, and, when it took
// it, the filter's notification descriptor.
#pragma once

#include <sys/types.h>

namespace shr::tools {

struct LauncherMessage {
  unsigned char error = 0;  // an errno value, at most 255
  pid_t check = 0;
};

}  // namespace shr::tools
