// The environment a child starts with: the inherited one with overrides laid
// over it. A variable is never listed twice, since a program that reads the
// environment may pick either entry.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace shr::process {

// `inherited` is a null-terminated "NAME=value" array like environ. Overrides
// apply in order; a later pair replaces an earlier one or an inherited entry of
// the same name, in the place where that name first appeared. Throws
// ProcessError (EINVAL) for an override whose name is empty or holds '=' or a
// NUL byte, or whose value holds a NUL byte.
std::vector<std::string> merged_environment(
    const char* const* inherited, const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace shr::process
