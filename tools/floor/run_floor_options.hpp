// run_floor's command line:
//
//   run_floor [--runs N] [--check PATH]
//
// Refusals follow the tools' conventions (command_line.hpp): a --runs that is
// no number or not greater than 0, or a --check that is no file, ends the
// program with status 2 and a line naming the option.
#pragma once

#include <string>
#include <variant>

#include "end_now.hpp"

namespace shr::tools {

struct RunFloorOptions {
  int runs = 10;
  std::string check;
};

// `default_check` is the check this build made, timed when --check is not given.
std::variant<RunFloorOptions, EndNow> read_run_floor_options(int argc, char** argv,
                                                             const std::string& default_check);

}  // namespace shr::tools
