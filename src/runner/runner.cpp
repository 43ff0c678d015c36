#include "runner/runner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/inherited_signals.hpp"
#include "common/interrupt_watch.hpp"
#include "process/interruption.hpp"
#include "runner/check_thread.hpp"
#include "runner/command_line.hpp"
#include "runner/google_test_environment.hpp"
#include "runner/help_text.hpp"
#include "runner/repetition.hpp"
#include "runner/staged_report.hpp"
#include "runner/standard_descriptors.hpp"
#include "runner/working_directory.hpp"

namespace shr::runner {
namespace {

std::string suite_name(CheckKind kind) {
  return kind == CheckKind::unit ? "unit" : "integration";
}

std::string registered_name(const CheckDescriptor& check) {
  // GoogleTest's own flag, --gtest_also_run_disabled_tests, runs ignored checks.
  return (check.ignored ? "DISABLED_" : "") + std::string(check.name);
}

std::string failure_report(const CheckDescriptor& check, const CheckOutcome& outcome) {
  std::string report = outcome.failure->message;
  if (!outcome.printed.empty()) {
    report += "\n---- output of " + std::string(check.name) + " ----\n";
    report += outcome.printed;
  }
  return report;
}

bool met_expected_failure(const CheckDescriptor& check, const CheckOutcome& outcome) {
  return outcome.failure &&
         outcome.failure->message.find(check.expected_message) != std::string::npos;
}

void report_at(const std::string& file, int line, const std::string& message) {
  GTEST_MESSAGE_AT_(file.c_str(), line, message.c_str(),
                    ::testing::TestPartResult::kFatalFailure);
}

class CheckAdapter : public ::testing::Test {
 public:
  explicit CheckAdapter(const CheckDescriptor& check) : check_(check) {}

  void TestBody() override {
    if (check_.ignored && !check_.ignore_message.empty()) {
      RecordProperty("ignored", std::string(check_.ignore_message));
    }
    const CheckOutcome outcome = run_on_check_thread(check_);
    if (check_.should_fail == ShouldFail::yes) {
      if (!met_expected_failure(check_, outcome)) {
        report_at(std::string(check_.source_file), static_cast<int>(check_.start_line),
                  "check was expected to fail with a message containing \"" +
                      std::string(check_.expected_message) + "\", but " +
                      (outcome.failure ? "failed with: " + outcome.failure->message
                                       : std::string("it passed")));
      }
      return;
    }
    if (outcome.failure) {
      report_at(outcome.failure->file, outcome.failure->line, failure_report(check_, outcome));
    }
  }

 private:
  const CheckDescriptor& check_;
};

void register_table(std::span<const CheckDescriptor> table) {
  for (const CheckDescriptor& check : table) {
    ::testing::RegisterTest(suite_name(check.kind).c_str(), registered_name(check).c_str(),
                            nullptr, nullptr, std::string(check.source_file).c_str(),
                            static_cast<int>(check.start_line),
                            [&check]() -> ::testing::Test* { return new CheckAdapter(check); });
  }
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool help_requested(const std::vector<std::string>& args) {
  return std::ranges::any_of(args, [](const std::string& arg) { return is_help_request(arg); });
}

// The name the program was started by, without its directory, as usage texts
// show it.
std::string shown_program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') return "check";
  const std::string path = argv[0];
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void print_help(int argc, char** argv, const ProgramHelp& help) {
  std::fputs(help_text(shown_program_name(argc, argv), help).c_str(), stdout);
  std::fflush(stdout);
}

bool command_line_refused(const std::vector<std::string>& args) {
  const auto refused = refusal(args);
  if (refused) std::fprintf(stderr, "%s\n", refused->c_str());
  return refused.has_value();
}

void apply_command_line(const char* program_name, std::vector<std::string> args) {
  std::string program = program_name;
  std::vector<char*> gtest_argv{program.data()};
  for (std::string& arg : args) gtest_argv.push_back(arg.data());
  gtest_argv.push_back(nullptr);
  int gtest_argc = static_cast<int>(gtest_argv.size()) - 1;
  ::testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
}

// Has GoogleTest write the report into a staging file, for the runner to
// write out. GoogleTest fixes the report's path as it reads the command line
// (an environment variable's report is the flag's value by then), so the
// staged path goes last on the command line, where it overrides any other.
std::optional<StagedReport> stage_report(std::vector<std::string>& args, const char* program) {
  std::optional<StagedReport> staged =
      StagedReport::for_output(asked_report(args).value_or(GTEST_FLAG_GET(output)), program);
  if (staged) args.push_back("--gtest_output=" + staged->staged_value());
  return staged;
}

// The interruption watch has cleaned up and is ending the process as the
// signal asks; a status returned now would race that end.
[[noreturn]] void await_end_by_signal() {
  for (;;) pause();
}

int run_registered_checks(bool stop_at_first_failure, const std::optional<StagedReport>& report) {
  const int planned = GTEST_FLAG_GET(repeat);
  const RepeatedRun run = run_repetitions(stop_at_first_failure);
  if (planned != 1 && run.tally.run > 0) {
    std::printf("%s\n", tally_line(run.tally, planned).c_str());
    std::fflush(stdout);
  }
  // A run whose report was lost is no verdict a CI can rely on.
  if (report) {
    if (const auto unwritten = report->write_out(run.tally.run > 0)) {
      std::fprintf(stderr, "%s\n", unwritten->c_str());
      return kFailedStatus;
    }
  }
  return run.passed ? 0 : kFailedStatus;
}

}  // namespace

int run_checks(std::span<const CheckDescriptor> table, const ProgramHelp& help, int argc,
               char** argv) {
  common::settle_inherited_signals();
  if (!open_closed_standard_descriptors()) return kFailedStatus;
  confine_environment_to_output_settings();
  std::vector<std::string> args = arguments(argc, argv);
  if (command_line_refused(args)) return kFailedStatus;
  if (help_requested(args)) {
    print_help(argc, argv, help);
    return 0;
  }
  // An interrupted run is no verdict: the children, temporary directories
  // and the report's temporary file still listed are cleaned up, and the
  // process ends as the signal asks, so that a shell or CI sees an
  // interruption. The watch begins before anything is listed.
  const common::InterruptWatch watch([](int signal) {
    process::interruption::run_cleanup();
    common::end_as_signal(signal);
  });
  const char* program = argc > 0 ? argv[0] : "check";
  std::optional<StagedReport> report;
  try {
    report = stage_report(args, program);
  } catch (const StagedReport::NotHeld& refused) {
    std::fprintf(stderr, "%s\n", refused.what());
    return kFailedStatus;
  } catch (const process::interruption::Interrupted&) {
    await_end_by_signal();
  }
  apply_command_line(program, std::move(args));
  const bool stop_at_first_failure = take_stop_at_first_failure();
  leave_removed_working_directory();
  register_table(table);
  return run_registered_checks(stop_at_first_failure, report);
}

void record_property(std::string_view key, std::string_view value) {
  ::testing::Test::RecordProperty(std::string(key), std::string(value));
}

void record_property(std::string_view key, long long value) {
  record_property(key, std::string_view(std::to_string(value)));
}

}  // namespace shr::runner
