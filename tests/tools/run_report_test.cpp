// Reading one run's GoogleTest JSON report, and turning how the run ended
// into the record the soak counts.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/temp_dir.hpp"
#include "soak/failure_kind.hpp"
#include "soak/run_record.hpp"
#include "soak/run_report.hpp"

namespace {

using shr::process::ExitStatus;
using shr::tools::parse_run_report;
using shr::tools::record_run;
using shr::tools::RunEnd;

// A report in GoogleTest 1.12's layout around one test case's members.
std::string report_with(const std::string& test_case_members) {
  // The members are spliced in right after the status value, so a non-empty argument has to begin
  // with a comma; an empty one leaves a valid report with neither verdict, timings nor failures.
  return R"({"tests": 1, "testsuites": [{"name": "integration", "testsuite": [{)"
         R"("name": "stream_and_hook_check_deliver_exactly_once", "status": "RUN")" +
         test_case_members + "}]}]}";
}

// The timings are quoted, so reading them takes a conversion from text. The two counts carry no
// ms_ prefix and must stay out of the parsed timings.
const std::string kPassing = report_with(
    R"(, "ms_session_id": "516", "ms_send": "13", "ms_delivery_latency": "2",)"
    R"( "delivered_on": "stream", "stream_count": "1", "hook_count": "0")");
// In a raw string the backslashes reach the parser as JSON escapes: \/ becomes a slash and \n a
// line break. Decoded, the failure has three lines: a source location, the reason and further
// context.
const std::string kFailedBeforeVerdict = report_with(
    R"(, "failures": [{"failure": "check\/stream_hook_race.cpp:116\ninfo.json missing: \/tmp\/x: gone\nmore context", "type": ""}])");

TEST(RunReport, ReadsVerdictPhasesAndLatency) {
  const auto report = parse_run_report(kPassing);
  EXPECT_EQ(report.delivered_on, "stream");
  // Keys lose their ms_ prefix, so ms_send is found under send. The whole map is compared, so a
  // stray entry such as stream_count would fail the test too.
  EXPECT_EQ(report.ms, (std::map<std::string, double>{{"session_id", 516}, {"send", 13}, {"delivery_latency", 2}}));
  EXPECT_EQ(report.failure, std::nullopt);
}

TEST(RunReport, FailureIsTheFirstLineAfterItsLocation) {
  const auto report = parse_run_report(kFailedBeforeVerdict);
  EXPECT_EQ(report.failure, "info.json missing: /tmp/x: gone");
  // A run that stopped early is still a readable report: the missing verdict is an empty optional
  // and the missing timings an empty map, not an error.
  EXPECT_EQ(report.delivered_on, std::nullopt);
  EXPECT_TRUE(report.ms.empty());
}

TEST(RunReport, TakesNumbersAndSkipsWhatIsNoNumber) {
  // Only the bare 7 survives. "3ms" begins with a number but is not one as a whole, so it must be
  // dropped rather than read as 3, and one bad value must not cost the others.
  const auto report = parse_run_report(report_with(
      R"(, "ms_send": 7, "ms_shutdown": "soon", "ms_hook_check": "3ms", "ms_delivery_poll": "")"));
  EXPECT_EQ(report.ms, (std::map<std::string, double>{{"send", 7}}));
}

// A report past the bound is never read: the soak's memory and the kept
// run-N.json stay bounded, and the run's record names the size instead.
TEST(RunReport, AReportPastTheBoundIsNamedByItsSizeUnread) {
  const shr::common::TempDir scratch("run-report.");
  const std::filesystem::path file = scratch.path() / "report.json";
  for (const std::size_t size : {shr::tools::kLargestRunReport, shr::tools::kLargestRunReport + 1}) {
    SCOPED_TRACE(size);
    std::ofstream(file).close();
    std::filesystem::resize_file(file, size);  // NUL bytes: no JSON, but only read when within the bound
    const std::optional<std::string> text = shr::tools::read_run_report(file);
    ASSERT_TRUE(text.has_value());
    if (size == shr::tools::kLargestRunReport) {
      EXPECT_EQ(text->size(), size);
      continue;
    }
    const std::string why = std::to_string(size) + " bytes, more than the 8388608 bytes a run's report may hold";
    EXPECT_LT(text->size(), 200u);
    try {
      parse_run_report(*text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "report unreadable: " + why);
    }
  }
}

TEST(RunReport, RefusesWhatIsNoReport) {
  // Where a target could write over the report, it could nest it deep
  // enough to end a reader that walks it by recursion.
  const std::string deep = R"({"testsuites": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {deep, "report unreadable: nested deeper than 64 levels"},
      {"", "report unreadable: not JSON"},
      {R"({"testsuites": [)", "report unreadable: not JSON"},
      {R"({"tests": 1})", "report unreadable: no testsuites array"},
      {R"([1, 2])", "report unreadable: no testsuites array"},
      {R"({"testsuites": {}})", "report unreadable: no testsuites array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      parse_run_report(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

ExitStatus exited(int code) { return ExitStatus{.code = code, .signalled = false, .signal = 0}; }
// The code is -1, which no normal exit can report, so a signalled end cannot be mistaken for an
// exit with status 0.
ExitStatus killed_by(int signal) { return ExitStatus{.code = -1, .signalled = true, .signal = signal}; }

TEST(RunRecord, FailedVerdictAndReasonFromHowTheRunEnded) {
  const struct Case {
    const char* name;
    RunEnd end;
    std::optional<std::string> report;
    bool failed;
    std::optional<std::string> verdict;
    std::string failure;
  } cases[] = {
      {"passed", {exited(0), ""}, kPassing, false, "stream", ""},
      {"failed before the verdict", {exited(101), ""}, kFailedBeforeVerdict, true, std::nullopt,
       "info.json missing: /tmp/x: gone"},
      {"exit without report", {exited(101), ""}, std::nullopt, true, std::nullopt,
       "check exited with status 101 and wrote no report"},
      {"crash without report", {killed_by(SIGSEGV), ""}, std::nullopt, true, std::nullopt,
       "check ended by SIGSEGV and wrote no report"},
      {"report names no failure", {exited(101), ""}, report_with(""), true, std::nullopt,
       "check exited with status 101; its report names no failure"},
      {"killed at the limit", {std::nullopt, "run killed: no end"}, std::nullopt, true, std::nullopt,
       "run killed: no end"},
      {"passed without a verdict", {exited(0), ""}, report_with(""), true, std::nullopt,
       "check passed without recording a verdict"},
      // The check's status said it passed, but its verdict says the token
      // was not delivered exactly once.
      {"passed delivered on both", {exited(0), ""}, report_with(R"(, "delivered_on": "both")"), true, "both",
       "check passed with delivered_on both"},
      {"passed delivered on neither", {exited(0), ""}, report_with(R"(, "delivered_on": "neither")"), true,
       "neither", "check passed with delivered_on neither"},
      {"unreadable report", {exited(101), ""}, std::string("{"), true, std::nullopt,
       "report unreadable: not JSON"},
      {"delivered_on a number", {exited(0), ""}, report_with(R"(, "delivered_on": 1)"), true, std::nullopt,
       "check passed without recording a verdict"},
      {"delivered_on an array", {exited(101), ""}, report_with(R"(, "delivered_on": ["stream"])"), true,
       std::nullopt, "check exited with status 101; its report names no failure"},
      {"delivered_on null", {exited(101), ""}, report_with(R"(, "delivered_on": null)"), true, std::nullopt,
       "check exited with status 101; its report names no failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = record_run(7, c.end, c.report);
    EXPECT_EQ(record.index, 7);
    EXPECT_EQ(record.failed, c.failed);
    EXPECT_EQ(record.verdict, c.verdict);
    EXPECT_EQ(record.failure, c.failure);
  }
}

TEST(FailureKind, FromHowTheTokenWasCounted) {
  using shr::tools::FailureKind;
  const auto record = [](bool failed, std::optional<std::string> verdict) {
    return shr::tools::RunRecord{.index = 1,
                                 .failed = failed,
                                 .verdict = std::move(verdict),
                                 .ms = {},
                                 .failure = "x",
                                 .scheduled = std::nullopt};
  };
  const struct {
    const char* name;
    shr::tools::RunRecord record;
    std::optional<FailureKind> kind;
  } cases[] = {
      {"passed on the stream", record(false, "stream"), std::nullopt},
      {"passed on the hook-check", record(false, "hook-check"), std::nullopt},
      {"passed without a verdict", record(false, std::nullopt), std::nullopt},
      {"neither", record(true, "neither"), FailureKind::lost},
      {"twice on the stream", record(true, "stream"), FailureKind::doubled_stream},
      {"twice on the hook-check", record(true, "hook-check"), FailureKind::doubled_hook_check},
      {"both", record(true, "both"), FailureKind::both},
      {"a step failed first", record(true, std::nullopt), FailureKind::no_verdict},
      {"a verdict the soak does not know", record(true, "sideways"), FailureKind::no_verdict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::failure_kind(c.record), c.kind);
  }
}

TEST(FailureKind, KeysAndWords) {
  using shr::tools::FailureKind;
  const struct {
    FailureKind kind;
    const char* key;
    const char* text;
  } cases[] = {
      {FailureKind::lost, "lost", "lost (on neither path)"},
      {FailureKind::doubled_stream, "doubled_stream", "doubled on the stream"},
      {FailureKind::doubled_hook_check, "doubled_hook_check", "doubled on the hook-check"},
      {FailureKind::both, "both", "delivered on both paths"},
      {FailureKind::no_verdict, "no_verdict", "no verdict (a step failed first)"},
  };
  // A kind added to kFailureKinds without a row here stops the test at this point, so its key and
  // wording cannot go unchecked.
  ASSERT_EQ(std::size(cases), shr::tools::kFailureKinds.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(shr::tools::failure_kind_key(c.kind), c.key);
    EXPECT_EQ(shr::tools::failure_kind_text(c.kind), c.text);
  }
}

TEST(RunRecord, SignalNames) {
  EXPECT_EQ(shr::tools::signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(shr::tools::signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(shr::tools::signal_name(SIGHUP), "SIGHUP");
  // A number with no known name keeps its value in the text, so the record still tells which
  // signal it was.
  EXPECT_EQ(shr::tools::signal_name(9999), "signal 9999");
}

}  // namespace
