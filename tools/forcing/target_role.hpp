// Which of the check's four target commands a process is, told by the
// arguments the check gave it (toolkit/race_scenario.hpp), which end the
// process's argument list:
//   listener    "poll", <session>, "listen", "--setup", "--pulse-interval", "10"
//   send        "send", <session>, "racesender"
//   hook-check  "hook-check"
//   stop        "stop", <session>
// Whatever comes before them is not looked at: the program the check named,
// or an interpreter and the script's path ("python3 /path/vesk poll ..."), a
// shell that runs a wrapper script, or env. At least one argument must come
// before them, the program itself. A child of the check seen between its
// start and its exec still has the check's own arguments, and is none of
// these.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

enum class TargetRole { listener, send, hook_check, stop };

struct TargetProcess {
  TargetRole role = TargetRole::listener;
  std::string session;  // empty for the hook-check, which is given an id instead
};

// `argv` is the whole command line, program first.
std::optional<TargetProcess> target_role(const std::vector<std::string>& argv);

}  // namespace shr::tools
