// Work done by a grandchild that has left its starter's process tree, as a
// daemonizing listener does it: the started process forks a middle process,
// which starts a session of its own (setsid), forks the grandchild and exits
// at once; the grandchild, adopted by whoever reaps orphans, does the work in
// a session it does not lead, so it can never take a terminal. The started
// process reaps the middle one, which is its own child, then waits on a pipe
// until the grandchild says it is ready, and exits: it never waits for the
// grandchild, which is not its child. The grandchild keeps the standard
// streams it was given.
#pragma once

#include <functional>

namespace vesk_double {

// Tells the started process, once, that the grandchild is ready; a second
// call does nothing.
using Ready = std::function<void()>;

// In the grandchild, once the middle process has exited (so that getppid()
// names its adopter), returns what `work` returns (or lets its exception
// through); `work` is handed the call that says it is ready. In the started
// process, returns 0 once the grandchild has said so; when it ends first (and
// so have the helpers it started, which share its end of the pipe), or the
// middle process fails, writes why to standard error and returns 1.
// Throws std::system_error when the pipe, the first fork or a wait fails.
int in_detached_grandchild(const std::function<int(const Ready&)>& work);

}  // namespace vesk_double
