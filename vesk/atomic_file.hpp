// Files that readers see whole or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

enum class Existing { replace, keep };

// Writes content to dir/name: first in full under a temporary name in the same
// directory (a dot name, which no reader of vesk's directories takes up), mode
// 0600, then renamed into place. With Existing::keep an existing dir/name is
// left alone and false is returned. Throws std::system_error on failure,
// leaving no temporary file behind. There is no fsync: the promise is that no
// reader sees part of a file, not that the file survives a power cut.
bool write_file_atomically(const std::string& dir, const std::string& name, std::string_view content,
                           Existing existing = Existing::replace);

// The whole file; nullopt when it does not exist. Throws on other errors.
std::optional<std::string> read_file(const std::string& path);

// Removes path; a path that is already gone is no error.
void remove_file(const std::string& path);

}  // namespace vesk
