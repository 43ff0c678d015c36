/*
 * Resets one signal to its default action and ignores two, reusing one struct with an empty mask
 * and no flags.
 */
#include "common/inherited_signals.hpp"

#include <signal.h>

namespace shr::common {

void settle_inherited_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &action, nullptr);
  action.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace shr::common
