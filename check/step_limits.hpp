// Bounds on the steps whose length the target decides: the send command, the
// hook-check, the stop command, the wait after the listener is killed and the
// join of the stream collector. A hung target must fail the check, not hang a
// CI job. The build may shorten the bound (the build against the test double
// does, so that its tests of a hung target stay quick).
#pragma once

#include <chrono>

#ifndef SHR_STEP_LIMIT_SECONDS
#define SHR_STEP_LIMIT_SECONDS 30
#endif

namespace shr::check {

inline constexpr std::chrono::seconds kStepLimit{SHR_STEP_LIMIT_SECONDS};

}  // namespace shr::check
