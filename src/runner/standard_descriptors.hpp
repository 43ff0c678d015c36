// Descriptors 0, 1 and 2, open whatever the runner was started with. A
// scheduler may start a program with its standard output or error closed
// (`prog >&- 2>&-`); the runner's own descriptors, the output capture's first,
// would then take those numbers and be redirected over themselves.
#pragma once

namespace shr::runner {

// Opens /dev/null (read-write, inherited by children) onto each of descriptors
// 0, 1 and 2 that is closed. Returns false, after one line on standard error
// when that is open,
//   error: cannot open /dev/null onto closed descriptor <n>: <the system's description>
// when it cannot.
bool open_closed_standard_descriptors();

}  // namespace shr::runner
