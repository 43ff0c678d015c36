// Validation of the command line, which belongs to GoogleTest: the runner adds
// no option of its own, but refuses what GoogleTest would silently ignore.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shr::runner {

// Returns the first argument (after the program name) that is neither a
// GoogleTest flag nor a help request, or nothing when all are known. GoogleTest
// itself prints its help for an unknown flag of its own and ignores stray
// arguments; both are mistakes a user wants to hear about.
std::optional<std::string> first_unknown_argument(const std::vector<std::string>& args);

// GoogleTest knows "--help" only; "-h", "-?" and "--gtest_help" mean the same.
bool is_help_request(const std::string& arg);

}  // namespace shr::runner
