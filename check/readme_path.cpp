// The manual of one build of the check, as the build wrote it:
// SHR_README_PATH, a string literal in readme_path_literal.hpp
// (shr_write_path_literal in cmake/StreamHookRacePathLiteral.cmake).
#include "readme_path.hpp"

#include "readme_path_literal.hpp"

namespace shr::check {

std::string readme_path() { return SHR_README_PATH; }

}  // namespace shr::check
