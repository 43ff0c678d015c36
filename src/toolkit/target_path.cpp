// The target path of one executable, as the build wrote it for that executable
// alone: SHR_TARGET_PATH, a string literal in target_path_literal.hpp
// (shr_add_target_path in src/toolkit/CMakeLists.txt).
#include "toolkit/target_launcher.hpp"

#include "target_path_literal.hpp"

namespace shr::toolkit {

std::filesystem::path target_path() { return std::filesystem::path(SHR_TARGET_PATH); }

}  // namespace shr::toolkit
