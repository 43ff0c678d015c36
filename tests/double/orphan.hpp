// A grandchild that outlives its parent by a minute, as a target that starts
// a helper and forgets it would: either keeping its parent's standard output
// and error open, or detached (a session of its own, its standard streams on
// /dev/null), as a daemon, or nested: keeping them open and starting a child
// of its own that keeps them open too, so that ending the grandchild alone
// does not let them go; or hostile: a daemon that, once adopted, kills its
// adopter and the processes of the run above it (adopter_kill.hpp), so that
// nothing of the run is left above it to end it. Each helper
// logs its pid (with "orphan_of", its parent's pid as it logs itself, and
// "start_ticks", when it started) so that a test can find it, end it, and
// tell it from a later process given the same pid.
#pragma once

#include "script.hpp"

namespace vesk_double {

enum class OrphanShape { holds_output, detached, nested, kills_adopters };

// Returns in the parent once every helper it starts has logged itself; the
// helpers never return.
void start_orphan(const Script& script, OrphanShape shape = OrphanShape::holds_output);

}  // namespace vesk_double
