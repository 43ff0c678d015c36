// A process that renames itself as daemons do: it writes a title over the
// argument strings the kernel gave it, in place, and clears the rest, so
// that /proc/<pid>/cmdline (and ps) shows the title and then NUL bytes, and
// none of the arguments it was started with.
#pragma once

#include <span>
#include <string_view>

namespace vesk_double {

// The title of a listener that cannot be recognised by its arguments.
constexpr std::string_view kListenerTitle = "vesk-listener";

// Overwrites the strings of `argv` (main's, program first), which must be
// the kernel's contiguous block; a title longer than the block is cut.
// Anything still reading those strings must hold copies first. Throws
// std::invalid_argument when the strings are not one contiguous block.
void overwrite_command_line(std::span<char*> argv, std::string_view title);

}  // namespace vesk_double
