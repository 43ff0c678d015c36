#include "runner/google_test_environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "runner/report_destination.hpp"

// GoogleTest defines this flag but declares it only in its own sources.
GTEST_DECLARE_bool_(death_test_use_fork);

namespace shr::runner {
namespace {

// The defaults GoogleTest 1.12 gives these flags when no variable is set.
void reset_deciding_flags() {
  GTEST_FLAG_SET(also_run_disabled_tests, false);
  GTEST_FLAG_SET(break_on_failure, false);
  GTEST_FLAG_SET(catch_exceptions, true);
  GTEST_FLAG_SET(death_test_style, GTEST_DEFAULT_DEATH_TEST_STYLE);
  GTEST_FLAG_SET(death_test_use_fork, false);
  GTEST_FLAG_SET(fail_fast, false);
  GTEST_FLAG_SET(filter, "*");
  GTEST_FLAG_SET(flagfile, "");
  GTEST_FLAG_SET(install_failure_signal_handler, false);
  GTEST_FLAG_SET(internal_run_death_test, "");
  GTEST_FLAG_SET(list_tests, false);
  GTEST_FLAG_SET(random_seed, 0);
  GTEST_FLAG_SET(recreate_environments_when_repeating, false);
  GTEST_FLAG_SET(repeat, 1);
  GTEST_FLAG_SET(shuffle, false);
  GTEST_FLAG_SET(stream_result_to, "");
  GTEST_FLAG_SET(throw_on_failure, false);
}

// GoogleTest reads these while it runs, not as it starts; a bad value makes it
// exit with status 1 or crash.
void remove_run_time_variables() {
  for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE",
                           "TEST_PREMATURE_EXIT_FILE"}) {
    unsetenv(name);
  }
}

// A passing run is quiet unless the user asked otherwise.
void default_to_brief() {
  if (getenv("GTEST_BRIEF") == nullptr) GTEST_FLAG_SET(brief, true);
}

struct AskedReport {
  const char* variable;
  std::string value;
  std::string report;  // the value as GoogleTest's --gtest_output reads it
};

// GTEST_OUTPUT, else XML_OUTPUT_FILE naming an XML file, as GoogleTest takes them.
std::optional<AskedReport> report_asked_by_environment() {
  if (const char* value = getenv("GTEST_OUTPUT")) return AskedReport{"GTEST_OUTPUT", value, value};
  if (const char* value = getenv("XML_OUTPUT_FILE")) {
    return AskedReport{"XML_OUTPUT_FILE", value, std::string("xml:") + value};
  }
  return std::nullopt;
}

// GoogleTest would abort after the checks ran if it could not write the report.
void take_report_from_environment() {
  GTEST_FLAG_SET(output, "");
  const auto asked = report_asked_by_environment();
  if (!asked || asked->value.empty()) return;
  if (const auto problem = report_problem(asked->report)) {
    std::fprintf(stderr, "warning: ignoring %s='%s': %s\n", asked->variable, asked->value.c_str(),
                 problem->c_str());
    return;
  }
  GTEST_FLAG_SET(output, asked->report);
}

}  // namespace

void confine_environment_to_output_settings() {
  reset_deciding_flags();
  remove_run_time_variables();
  default_to_brief();
  take_report_from_environment();
}

}  // namespace shr::runner
