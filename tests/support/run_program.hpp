// Runs a program of ours as a child, the way a user runs it, and keeps what it
// printed. Every run is bounded so that a hung program fails a test instead of
// hanging it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "process/child.hpp"

namespace shr::testing {

struct ProgramRun {
  int status = 0;  // exit code, or -1 after a signal
  int signal = 0;  // the signal that ended it, or 0
  std::string out;
  std::string err;
  bool timed_out = false;

  std::string report() const { return out + err; }
};

// Reads a started program's output to its ends and waits for it, until the
// deadline; past it the program is killed and the run marked timed out.
ProgramRun finish(process::Child& child, std::chrono::steady_clock::time_point deadline);

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace shr::testing
