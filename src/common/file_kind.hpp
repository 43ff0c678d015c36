// What kind of file a mode names, as a failure message says it.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace shr::common {

// "a FIFO", "a directory", "a character device", "a block device",
// "a socket", "a regular file", "a symbolic link", or "of an unknown kind".
std::string_view file_kind(mode_t mode);

}  // namespace shr::common
