// The consumer project's vesk: it becomes the test double, with the same
// arguments, so that the check runs a target this project builds.
#include <unistd.h>

#include <cstdio>

int main(int, char** argv) {
  execv(CONSUMER_VESK_DOUBLE, argv);
  std::perror("vesk: cannot run " CONSUMER_VESK_DOUBLE);
  return 127;
}
