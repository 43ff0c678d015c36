// The double as a script's interpreter: for a script whose "#!" line names
// it, the kernel runs `vesk_double <script path> <script's arguments>`.
#pragma once

#include <span>
#include <string>

namespace vesk_double {

// The arguments to act on: `given` (those after the program) without a
// leading script path, which is a first argument that names an existing
// regular file (after symbolic links) and is none of the double's commands.
std::span<const std::string> without_script_path(std::span<const std::string> given);

}  // namespace vesk_double
