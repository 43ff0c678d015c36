// A soak's marking in miniature for the scratch sweep's tests, which run it
// in a PID namespace of its own:
//
//   owner_mark_holder SCRATCH
//
// It marks SCRATCH as its own as a soak marks its scratch directory, prints
// "marked", and lives until its standard input closes. A mark that fails is
// reported on standard error and ends it with status 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "soak/scratch_sweep.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: owner_mark_holder SCRATCH\n");
    return 2;
  }
  try {
    shr::tools::mark_owner(argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "owner_mark_holder: %s\n", error.what());
    return 1;
  }
  std::printf("marked\n");
  std::fflush(stdout);
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return 0;
  }
}
