// Starts and reaps processes as fast as it can, until killed: a flood of
// process events that makes the kernel drop some of a slow reader's. A
// load for measuring, never run by a test.
//
//   process_flood [FORKERS]     (default 2: one per core of a 2-core machine)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void flood() {
  for (;;) {
    // vfork: a fork copies the page tables, which on some machines takes
    // milliseconds, and a flood of forks then makes few events.
    const pid_t child = ::vfork();
    if (child == 0) ::_exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int forkers = argc > 1 ? std::atoi(argv[1]) : 2;
  if (forkers < 1 || forkers > 64) {
    std::fprintf(stderr, "process_flood: FORKERS must be 1 to 64, got '%s'\n", argv[1]);
    return 2;
  }
  const pid_t first = ::getpid();
  for (int i = 1; i < forkers; ++i) {
    if (::fork() == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // none outlives the first
      if (::getppid() != first) ::_exit(0);
      flood();
    }
  }
  flood();
}
