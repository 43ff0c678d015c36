// Text that the soak prints but did not write itself (a host name, a phase
// name, a failure line holding the target's own standard error, anything
// read back from a file) shown so that it cannot act on the terminal: a
// target whose stderr holds "\e]0;...\a\e[2J" must not retitle and clear the
// screen of whoever reads the summary.
#pragma once

#include <string>
#include <string_view>

namespace shr::tools {

// The text as it stands when it holds only printable characters and neither
// '"' nor '\'; otherwise its quoted form (common/text.hpp), in which every
// control character, and every byte that is not UTF-8, is escaped.
std::string shown(std::string_view text);

}  // namespace shr::tools
