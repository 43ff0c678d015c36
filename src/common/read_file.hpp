// Reading a whole file, with the system's description when it fails.
#pragma once

#include <filesystem>
#include <string>

namespace shr::common {

// The file's bytes. Throws std::system_error naming the path and the system's
// description (for example "No such file or directory").
std::string read_file(const std::filesystem::path& path);

}  // namespace shr::common
