// The check program's --help: what the program says of itself, then the flags
// the runner accepts, written from the same table that validates them
// (runner/command_line.hpp), so that the text can never offer a flag the
// runner refuses or leave out one it takes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shr::runner {

// What a check program tells about itself in its --help.
struct ProgramHelp {
  // Paragraphs: what the program's checks prove, and against what.
  std::vector<std::string> about;
  // Where to read more (a README's path); empty: nothing is said.
  std::string readme;
};

// The whole help text, each paragraph wrapped at 80 columns:
//   Usage: <program> [FLAG]...
//   <about>
//   the accepted flags, grouped (select, repeat, output, report, accepted but
//   without effect), each with what it does here; the refused ones with why;
//   that the environment does not change what runs or how the run ends;
//   the exit statuses; the README.
std::string help_text(std::string_view program, const ProgramHelp& help);

}  // namespace shr::runner
