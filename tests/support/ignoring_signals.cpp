// Starts a program with signals ignored, as nohup or a parent that ignores
// SIGCHLD leaves them to it: a shell's `trap ''` cannot be trusted for that
// (dash keeps SIGCHLD for itself and passes it on at its default).
//   ignoring_signals SIGNAL... -- PROGRAM [ARG]...
// Each SIGNAL is a name without "SIG" (HUP, INT, TERM, CHLD, ...). Before the
// exec it reads /proc/self/status and makes sure the kernel holds each one as
// ignored, so that a test never relies on a condition it did not set up.
// Exit statuses of its own: 2 for a bad command line, 3 when a signal is not
// ignored after all, 4 when the program cannot be started.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr int kUsage = 2;
constexpr int kNotIgnored = 3;
constexpr int kNotStarted = 4;

int signal_number(std::string_view name) {
  for (int number = 1; number < NSIG; ++number) {
    const char* abbreviation = sigabbrev_np(number);
    if (abbreviation != nullptr && name == abbreviation) return number;
  }
  return 0;
}

// The kernel's mask of ignored signals ("SigIgn:" in /proc/self/status).
std::uint64_t ignored_mask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  for (; at < argc && std::string_view(argv[at]) != "--"; ++at) {
    const int number = signal_number(argv[at]);
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    if (number == 0 || ::sigaction(number, &ignore, nullptr) != 0) {
      std::fprintf(stderr, "ignoring_signals: cannot ignore '%s'\n", argv[at]);
      return kUsage;
    }
  }
  if (at + 1 >= argc) {
    std::fputs("usage: ignoring_signals SIGNAL... -- PROGRAM [ARG]...\n", stderr);
    return kUsage;
  }
  const std::uint64_t ignored = ignored_mask();
  for (int i = 1; i < at; ++i) {
    const int number = signal_number(argv[i]);
    if ((ignored >> (number - 1) & 1U) == 0) {
      std::fprintf(stderr, "ignoring_signals: SIG%s is not ignored (SigIgn %llx)\n", argv[i],
                   static_cast<unsigned long long>(ignored));
      return kNotIgnored;
    }
  }
  ::execv(argv[at + 1], argv + at + 1);
  std::fprintf(stderr, "ignoring_signals: cannot start '%s': %s\n", argv[at + 1],
               strerror(errno));
  return kNotStarted;
}
