/*
 * Tests the type bits of a mode one by one; permission bits play no part, so 0100644 gives "a
 * regular file".
 */
#include "common/file_kind.hpp"

#include <sys/stat.h>

namespace shr::common {

std::string_view file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

}  // namespace shr::common
