// A working directory that was removed while the check was started from it
// (a CI step that cleaned up under a running job, a shell left in a deleted
// build folder). GoogleTest records the working directory when a check is
// registered and aborts when it cannot, so the run would end in SIGABRT
// instead of a verdict.
#pragma once

namespace shr::runner {

// When the working directory can no longer be named, moves to "/". Call it
// after every relative report path has been judged against the removed
// directory (it cannot be written there, and is refused), and before the
// checks are registered.
void leave_removed_working_directory();

}  // namespace shr::runner
