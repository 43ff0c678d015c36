// The step limit of one build of the check, given by the build as
// SHR_STEP_LIMIT_SECONDS.
#include "step_limits.hpp"

#ifndef SHR_STEP_LIMIT_SECONDS
#error "SHR_STEP_LIMIT_SECONDS must be set by the build"
#endif

namespace shr::check {

std::chrono::seconds step_limit() { return std::chrono::seconds(SHR_STEP_LIMIT_SECONDS); }

}  // namespace shr::check
