// A grandchild that outlives its parent by a minute, as a target that starts
// a helper and forgets it would: either keeping its parent's standard output
// and error open, or detached (a session of its own, its standard streams on
// /dev/null), as a daemon. It logs its pid (with "orphan_of") so that a test
// can find it and end it.
#pragma once

#include "script.hpp"

namespace vesk_double {

// Returns in the parent; the grandchild never returns.
void start_orphan(const Script& script, bool detached = false);

}  // namespace vesk_double
