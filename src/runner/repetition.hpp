// Repeated runs: how many repetitions ran and how many failed, and a stop at
// the first failure that still ends the run with a verdict. GoogleTest's own
// ways of stopping do not: --gtest_break_on_failure traps (SIGTRAP),
// --gtest_throw_on_failure dies of an uncaught exception, and
// --gtest_fail_fast skips the rest of the failing repetition but goes on
// repeating.
#pragma once

#include <string>

namespace shr::runner {

struct RepetitionTally {
  long long run = 0;     // repetitions that ended
  long long failed = 0;  // of those, the ones in which a selected check failed
  bool stopped = false;  // the run ended before its planned repetitions
};

// The line that ends a repeated run (the runner prints it on standard output,
// after GoogleTest's report):
//   repeat: <run> repetitions, <failed> failed
//   repeat: stopped at repetition <run> of <planned> after its failure; 1 failed
//   repeat: stopped at repetition <run> after its failure; 1 failed
// the last when `planned` is negative (repeat until stopped).
std::string tally_line(const RepetitionTally& tally, int planned);

// Call after GoogleTest read the command line. Whether it asked to stop at the
// first failure: --gtest_fail_fast, --gtest_break_on_failure and
// --gtest_throw_on_failure all do, none of them by trapping or throwing.
// Leaves GoogleTest with fail_fast alone (it skips the rest of the failing
// repetition) and catching exceptions, which the stop needs.
bool take_stop_at_first_failure();

struct RepeatedRun {
  bool passed = false;
  RepetitionTally tally;
};

// Runs the registered checks for the repetitions --gtest_repeat asks for; with
// `stop_at_first_failure`, none after the first repetition that failed.
RepeatedRun run_repetitions(bool stop_at_first_failure);

}  // namespace shr::runner
