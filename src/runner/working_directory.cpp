#include "runner/working_directory.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace shr::runner {

void leave_removed_working_directory() {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) != nullptr || errno != ENOENT) return;
  // Nothing this process does later depends on the old directory: every
  // path it opens or hands on is absolute.
  [[maybe_unused]] const int moved = ::chdir("/");
}

}  // namespace shr::runner
