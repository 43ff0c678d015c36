/*
 * Collects a directory's entry names in the order readdir yields them, unsorted, copying each
 * because a later readdir may overwrite the entry it returned.
 */
#include "process/directory_listing.hpp"

#include <dirent.h>

#include <string_view>

namespace shr::process {

std::vector<std::string> list_directory(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace shr::process
