// Reading a whole file, with the system's description when it fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace shr::common {

// The file's bytes. Throws std::system_error naming the path and the system's
// description (for example "No such file or directory").
std::string read_file(const std::filesystem::path& path);

// As read_file, for a file that must be a regular one: anything else (a FIFO,
// a device, a directory) is refused at once, "<path>: not a regular file (a
// FIFO)", without waiting on it, so that a FIFO planted in its place cannot
// hang the reader.
// A file larger than `max_bytes` is refused without reading it, "<path>:
// <size> bytes, more than the <max_bytes> bytes it may hold", and so is one
// that grows past the limit while it is read.
std::string read_regular_file(const std::filesystem::path& path,
                              std::size_t max_bytes = static_cast<std::size_t>(-1));

}  // namespace shr::common
