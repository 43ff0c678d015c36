// Signal actions a program inherits from whoever started it, set right for a
// program that starts children and prints its verdict.
#pragma once

namespace shr::common {

// SIGCHLD to its default action: an inherited SIG_IGN makes the kernel reap
// children by itself, so that no wait could ever learn how one ended. SIGPIPE
// ignored: a reader of our output that goes away turns a write into an EPIPE
// error, dropped, instead of a death that would replace the exit status;
// SIGXFSZ ignored likewise, so that a file size limit makes a write fail
// (EFBIG) rather than end the process. Children started through the process
// layer still begin with SIGPIPE and SIGXFSZ at their defaults. Call it first thing in main, before any child or thread starts.
void settle_inherited_signals();

}  // namespace shr::common
