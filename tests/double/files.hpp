// The few file operations the double's processes share. Errors are thrown as
// std::system_error naming the operation and the path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_double {

// Everything the descriptor yields up to its end.
std::string read_to_end(int fd);

// Writes every byte, continuing after partial writes and interruptions.
void write_all(int fd, std::string_view bytes);

// The whole file, or nullopt when it does not exist.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the file in one step (temporary file + rename), creating missing
// directories, so that a reader sees the old content or the whole new one.
void write_atomically(const std::filesystem::path& path, std::string_view content);

// Appends `line` with one write on an O_APPEND descriptor, so that lines of
// processes appending at the same time never interleave.
void append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace vesk_double
