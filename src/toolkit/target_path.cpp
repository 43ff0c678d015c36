// The target path of one executable, given by the build as SHR_TARGET_PATH.
#include "toolkit/target_launcher.hpp"

#ifndef SHR_TARGET_PATH
#error "SHR_TARGET_PATH must be set by shr_add_target_path"
#endif

namespace shr::toolkit {

std::filesystem::path target_path() { return std::filesystem::path(SHR_TARGET_PATH); }

}  // namespace shr::toolkit
