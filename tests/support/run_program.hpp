// Runs a program of ours as a child, the way a user runs it, and keeps what it
// printed. Every run is bounded so that a hung program fails a test instead of
// hanging it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace shr::testing {

struct ProgramRun {
  int status = 0;  // exit code, or -1 after a signal
  std::string out;
  std::string err;
  bool timed_out = false;

  std::string report() const { return out + err; }
};

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace shr::testing
