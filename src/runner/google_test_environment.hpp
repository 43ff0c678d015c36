// GoogleTest's environment variables, confined to how a run looks. GoogleTest
// reads GTEST_<FLAG> (and Bazel's TESTBRIDGE_TEST_ONLY, XML_OUTPUT_FILE,
// TEST_PREMATURE_EXIT_FILE) as it starts, and the sharding variables while it
// runs; left alone they could filter the check away, repeat it zero times,
// shard it out, or end the run in a trap, an abort or a crash. Only the
// command line may decide what runs and how a run ends.
#pragma once

namespace shr::runner {

// Call before the command line is applied, while the process has one thread.
//
// Puts every flag that selects checks, repeats them or decides how a run ends
// back to GoogleTest's built-in default, whatever the environment said, and
// removes GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX, GTEST_SHARD_STATUS_FILE and
// TEST_PREMATURE_EXIT_FILE from the process's environment (so the check's
// children do not see them either).
//
// Variables that only change the output keep working as GoogleTest documents:
// GTEST_COLOR, GTEST_PRINT_TIME, GTEST_PRINT_UTF8, GTEST_STACK_TRACE_DEPTH,
// GTEST_BRIEF (without it the runner's default is a brief report), and
// GTEST_OUTPUT (else XML_OUTPUT_FILE) when GoogleTest can write that report.
// When it cannot, standard error gets one line and the run has no report:
//   warning: ignoring <NAME>='<value>': <why, as report_problem says>
void confine_environment_to_output_settings();

}  // namespace shr::runner
