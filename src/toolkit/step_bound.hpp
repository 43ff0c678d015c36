// Steps whose length the target decides are bounded, so that a hung target
// fails the check instead of hanging it. These name such a step's failure.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "process/child.hpp"

namespace shr::toolkit {

// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

// A step that outran its bound: kills and reaps the child, then fails the
// check with "<step> did not exit within <limit>; killed it".
[[noreturn]] void kill_and_fail(process::Child& child, std::string_view step,
                                std::chrono::milliseconds limit);

}  // namespace shr::toolkit
