// A grandchild that keeps its parent's standard output and error open for a
// minute after the parent has gone, as a target that starts a helper and
// forgets it would. It logs its pid (with "orphan_of") so that a test can end
// it.
#pragma once

#include "script.hpp"

namespace vesk_double {

// Returns in the parent; the grandchild never returns.
void start_orphan(const Script& script);

}  // namespace vesk_double
