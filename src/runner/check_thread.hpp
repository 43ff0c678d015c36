// Runs one check function on a thread of its own, named after the check, and
// turns whatever escapes it into an outcome the runner can report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runner/check.hpp"

namespace shr::runner {

struct CheckFailure {
  std::string message;
  std::string file;
  int line = 0;
};

struct CheckOutcome {
  std::optional<CheckFailure> failure;  // empty: the check passed
  std::string printed;                  // what the check's thread and children wrote
};

// Blocks the calling thread until the check has ended. A failure raised by the
// check is reported where it was raised; any other exception is reported at
// the check's own source location, with its description.
CheckOutcome run_on_check_thread(const CheckDescriptor& check);

// Linux keeps at most 15 bytes of a thread's name.
std::string thread_name_for(std::string_view check_name);

}  // namespace shr::runner
