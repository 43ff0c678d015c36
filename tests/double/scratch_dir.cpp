/*
 * Ties a uniquely named temporary directory to an object's lifetime.
 */
#include "double/scratch_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace vesk_double::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vesk-double-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern must be writable and holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so a failed removal is passed over.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vesk_double::testing
