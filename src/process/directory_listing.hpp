// The names in a directory, read whole and closed again before the caller
// acts on any of them: a walk over a tree of any depth holds one descriptor
// at a time, and no directory stays open while what it lists is changed.
#pragma once

#include <string>
#include <vector>

namespace shr::process {

// Every name but "." and ".."; none when the directory cannot be opened.
std::vector<std::string> list_directory(const std::string& directory);

}  // namespace shr::process
