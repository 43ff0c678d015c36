// Bounds on the steps whose length the target decides: the send command, the
// hook-check, the stop command, the wait after the listener is killed and the
// join of the stream collector. A hung target must fail the check, not hang a
// CI job. Each build of the check sets the bound in a unit of its own
// (step_limit.cpp), so that both builds share the rest of the check's code;
// the build against the test double shortens it, so that its tests of a hung
// target stay quick.
#pragma once

#include <chrono>

namespace shr::check {

std::chrono::seconds step_limit();

}  // namespace shr::check
