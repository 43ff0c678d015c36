// The check runner: a thin layer over GoogleTest that registers a check table,
// runs each selected check on a thread of its own named after it, captures what
// that thread prints (at the descriptor level, so children are caught too) and
// shows it only when the check fails.
#pragma once

#include <span>
#include <string_view>

#include "runner/check.hpp"
#include "runner/help_text.hpp"

namespace shr::runner {

// Exit status of a run in which a selected check failed or the command line
// was refused.
inline constexpr int kFailedStatus = 101;

// Registers the table, reads GoogleTest's flags from the command line, runs
// the selected checks and reports them. Returns 0 when no selected check failed
// (including a run that selects nothing, --help and a listing), and
// kFailedStatus otherwise; --help (runner/help_text.hpp) prints `help` with the
// flags around it on standard output and runs nothing; the verdict depends on the checks and the command
// line alone, never on GoogleTest's environment variables
// (runner/google_test_environment.hpp). An argument GoogleTest does not know,
// or a flag value the runner cannot pass on safely, gets one error line on
// standard error and kFailedStatus before any check runs
// (runner/command_line.hpp). A repeated run ends with a tally line on standard
// output (runner/repetition.hpp). Closed standard descriptors are opened onto
// /dev/null first (runner/standard_descriptors.hpp).
int run_checks(std::span<const CheckDescriptor> table, const ProgramHelp& help, int argc,
               char** argv);

// Records a key/value pair for the running check in GoogleTest's XML and JSON
// reports. Safe to call from the check's own thread.
void record_property(std::string_view key, std::string_view value);
void record_property(std::string_view key, long long value);

}  // namespace shr::runner
