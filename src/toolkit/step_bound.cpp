#include "toolkit/step_bound.hpp"

#include "runner/failure.hpp"

namespace shr::toolkit {

std::string describe_limit(std::chrono::milliseconds limit) {
  if (limit % std::chrono::seconds(1) == std::chrono::milliseconds::zero()) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

void kill_and_fail(process::Child& child, std::string_view step, std::chrono::milliseconds limit) {
  // Errors on the way out would only hide the failure that follows.
  try {
    child.kill();
    child.wait();
  } catch (const process::ProcessError&) {
  }
  runner::fail(std::string(step) + " did not exit within " + describe_limit(limit) + "; killed it");
}

}  // namespace shr::toolkit
