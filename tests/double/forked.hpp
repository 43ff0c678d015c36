// Work done by a forked child, as a target whose listener forks would do it:
// the parent only waits for the child and then ends as the child did. A
// parent killed first leaves the child running on its own; it still ends as
// its work does.
#pragma once

#include <functional>

namespace vesk_double {

// In the child, returns what `work` returns (or lets its exception through).
// In the parent, returns the child's exit code once it has exited; when a
// signal ended the child, the parent ends by the same signal (no core file).
// Throws std::system_error when the fork or the wait fails.
int in_forked_child(const std::function<int()>& work);

}  // namespace vesk_double
