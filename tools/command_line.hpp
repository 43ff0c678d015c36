// The tools' command-line conventions, over CLI11. `--help` prints the
// tool's description wrapped at 80 columns, then every option with its value
// and default and what it does, also wrapped, on standard output, and ends the
// program with status 0. Which options exclude each other is said in their
// descriptions, not in CLI11's tags. A refused command line prints one line naming what was refused, for
// example "Could not convert: --runs = abc", "--runs: must be greater than 0,
// got 0", "--seconds: must be at most 1000000000, got 1e300",
// "--check: File does not exist: /nope" or "The following argument
// was not expected: --bogus", then "Run with --help for more information.", on
// standard error, and ends the program with status 2.
#pragma once

// GCC 12 warns of a null pointer in CLI11's own splitting of strings, where
// there is none, depending on what the including code makes it inline; the
// warning is off for CLI11's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

// Parses the command line into the options registered with `app`. Returns the
// status to end the program with now (0 after --help, 2 after a refusal), or
// nullopt when the options are set and the program goes on.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// Refuses a number that is not greater than zero: "must be greater than 0,
// got <text>". Text that is no number at all is left to the conversion, whose
// message names the option and the text.
CLI::Validator positive();

// Refuses a word not in `words`: "must be one of <w1>, <w2>, ..., got <text>".
CLI::Validator one_of(std::vector<std::string> words);

// Refuses a path that names no regular file: "File does not exist: <path>".
// Unlike CLI11's own ExistingFile, it adds no tag to the option's value name.
CLI::Validator existing_file();

// Refuses a number above `limit`: "must be at most <limit>, got <text>".
// Text that is no number at all is left to the conversion, as above.
CLI::Validator at_most(long long limit);

// Refuses a number outside [low, high]: "must be from <low> to <high>, got
// <text>". Text that is no number at all is left to the conversion, as above.
CLI::Validator within(double low, double high);

}  // namespace shr::tools
