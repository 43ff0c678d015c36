// Where the check's --help sends its reader for the whole manual. Each build
// of the check names it in a unit of its own (readme_path.cpp): this tree
// names its own README.md, and a build against the installed package names
// the copy installed beside it, wherever that package was put.
#pragma once

#include <string>

namespace shr::check {

std::string readme_path();

}  // namespace shr::check
