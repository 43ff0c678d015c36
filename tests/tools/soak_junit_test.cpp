// The soak's --junit report as CI reads it, from soaks of the check built on
// the double: read by junit_reader.py (Python's expat, the layout CI systems
// read), its counts are the --json summary's, each failure names a record
// that was kept; a merge has one testcase per soak; a target's standard
// error stays text; and the file is claimed at the start as --json is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "soak/summary_file.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::run_program;
using shr::tools_test::contains;
using shr::tools_test::SoakScratch;

// What junit_reader.py read from `report`; null when it refused it.
nlohmann::json junit_read(const fs::path& report) {
  const auto run = run_program("/usr/bin/python3", {JUNIT_READER_PATH, report.string()}, {});
  EXPECT_EQ(run.status, 0) << run.report();
  if (run.status != 0) return nullptr;
  return nlohmann::json::parse(run.out);
}

fs::path junit_path(const SoakScratch& scratch) { return scratch.tmpdir().parent_path() / "junit.xml"; }

// The path after "kept record: " in a failure's text, or "".
std::string kept_record_in(const std::string& text) {
  const std::string head = "kept record: ";
  const auto at = text.find(head);
  if (at == std::string::npos) return {};
  return text.substr(at + head.size(), text.find('\n', at) - at - head.size());
}

// The report's cases checked against the soak's --json: one per counted
// run, failed as many and of the same kinds, each failure's record kept.
void expect_runs_as_summary(const nlohmann::json& report, const nlohmann::json& summary) {
  const int runs = summary.at("runs");
  EXPECT_EQ(report.at("tests"), runs);
  EXPECT_EQ(report.at("failures"), summary.at("failed"));
  EXPECT_EQ(report.at("errors"), 0);
  EXPECT_EQ(report.at("skipped"), 0);
  EXPECT_EQ(report.at("properties").at("soak_id").at(0), summary.at("soak_id"));
  std::set<std::string> names;
  std::map<std::string, int> kinds;
  for (const auto& test : report.at("cases")) {
    names.insert(test.at("name").get<std::string>());
    EXPECT_EQ(test.at("classname"), "soak." + summary.at("soak_id").get<std::string>().substr(0, 8));
    if (test.at("outcome") != "failure") continue;
    ++kinds[test.at("type").get<std::string>()];
    const std::string kept = kept_record_in(test.at("text"));
    EXPECT_TRUE(fs::is_regular_file(kept)) << test.dump();
    EXPECT_EQ(fs::path(kept).filename(), test.at("name").get<std::string>() + ".json");
  }
  std::set<std::string> expected;
  for (int i = 1; i <= runs; ++i) expected.insert("run-" + std::to_string(i));
  EXPECT_EQ(names, expected);
  for (const auto& [kind, count] : summary.at("failure_kinds").items()) {
    EXPECT_EQ(kinds[kind], count.get<int>()) << kind;
  }
}

// A soak whose every run fails on both paths and one whose runs all pass,
// each read back, then merged: the merge has one testcase per soak.
TEST(SoakJunit, CountsAreTheJsonSummarysAndAMergeHasOneTestcasePerSoak) {
  const SoakScratch failing;
  const SoakScratch passing;
  const struct {
    const SoakScratch& scratch;
    shr::tools_test::Env script;
    int status;
  } soaks[] = {{failing, {{"VESK_DOUBLE_HOOK", "once"}}, 1}, {passing, {}, 0}};
  for (const auto& soak : soaks) {
    SCOPED_TRACE(soak.status == 0 ? "passing" : "failing");
    const auto run = run_program(
        SOAK_PATH,
        soak.scratch.args({"--runs", "4", "--parallel", "2", "--perturb", "none", "--junit", junit_path(soak.scratch).string()}),
        soak.scratch.env(soak.script));
    ASSERT_EQ(run.status, soak.status) << run.report();
    const nlohmann::json summary = soak.scratch.summary();
    ASSERT_EQ(summary.at("failed"), soak.status == 0 ? 0 : 4) << summary.dump();
    const nlohmann::json report = junit_read(junit_path(soak.scratch));
    ASSERT_FALSE(report.is_null());
    expect_runs_as_summary(report, summary);
    EXPECT_FALSE(fs::exists(junit_path(soak.scratch).string() + ".lock"));
  }

  const fs::path merged = junit_path(failing).parent_path() / "merged.xml";
  const std::string failing_file = failing.summary_path().string();
  const std::string passing_file = passing.summary_path().string();
  const auto merge = run_program(SOAK_PATH, {"merge", failing_file, passing_file, "--junit", merged.string()}, {});
  EXPECT_EQ(merge.status, 1) << merge.report();
  const nlohmann::json report = junit_read(merged);
  ASSERT_FALSE(report.is_null());
  EXPECT_EQ(report.at("suites"), nlohmann::json::array({"soak merge"}));
  ASSERT_EQ(report.at("tests"), 2) << report.dump();
  EXPECT_EQ(report.at("failures"), 1);
  EXPECT_EQ(report.at("errors"), 0);
  const auto& cases = report.at("cases");
  EXPECT_EQ(cases.at(0).at("name"), failing_file);
  EXPECT_EQ(cases.at(0).at("outcome"), "failure");
  EXPECT_EQ(cases.at(0).at("type"), "both");
  EXPECT_EQ(cases.at(0).at("message"), "4 of 4 runs failed: both 4");
  EXPECT_TRUE(contains(cases.at(0).at("text"), "kept on ")) << cases.at(0).dump();
  EXPECT_EQ(cases.at(1).at("name"), passing_file);
  EXPECT_EQ(cases.at(1).at("outcome"), "");
}

// A send whose standard error held these codes once made the report no XML.
TEST(SoakJunit, HoldsATargetsStandardErrorAsText) {
  const SoakScratch scratch;
  const auto run = run_program(
      SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none", "--junit", junit_path(scratch).string()}),
      scratch.env({{"VESK_DOUBLE_SEND_EXIT", "1"}, {"VESK_DOUBLE_SEND_STDERR", "\x1b]0;pwned\x07\x1b[2J <&> \"'"}}));
  ASSERT_EQ(run.status, 1) << run.report();
  const nlohmann::json report = junit_read(junit_path(scratch));
  ASSERT_FALSE(report.is_null());
  ASSERT_EQ(report.at("failures"), 1);
  const std::string message = report.at("cases").at(0).at("message");
  EXPECT_TRUE(contains(message, "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J <&> \"'")) << message;
  EXPECT_EQ(report.at("cases").at(0).at("type"), "no_verdict");
}

// As --json: a second soak, or merge, given a report being written is
// refused before it runs anything.
TEST(SoakJunit, ASecondSoakWritingTheSameReportIsRefusedAtItsStart) {
  const SoakScratch scratch;
  const shr::tools::SummaryFile first(junit_path(scratch), "the JUnit report");
  const std::string file = junit_path(scratch).string();
  const std::string lock = fs::weakly_canonical(junit_path(scratch)).string() + ".lock";
  const auto soak = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none", "--junit", file}),
                                scratch.env({}));
  EXPECT_EQ(soak.status, 2) << soak.report();
  EXPECT_EQ(soak.err, "soak: " + file + " is being written by another soak: " + lock + " is locked\n");
  EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
  const auto merge = run_program(SOAK_PATH, {"merge", SOAK_PATH, "--junit", file}, {});
  EXPECT_EQ(merge.status, 2) << merge.report();
  EXPECT_EQ(merge.err, "soak merge: " + file + " is being written by another soak: " + lock + " is locked\n");
  EXPECT_FALSE(fs::exists(scratch.summary_path()));
}

// The reader refuses what a CI system would misread, so that its reading
// of the soak's reports means something.
TEST(SoakJunit, TheReaderRefusesAReportThatDoesNotAddUp) {
  const SoakScratch scratch;
  const struct {
    const char* what;
    std::string xml;
    const char* refusal;
  } cases[] = {
      {"a count that misses a testcase",
       "<testsuites tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.000\"><testsuite name=\"s\" "
       "tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.000\"><testcase classname=\"c\" name=\"n\" "
       "time=\"1.000\"/></testsuite></testsuites>",
       "testsuite s tests is 2, not the 1 its testcases make"},
      {"a root that does not add up",
       "<testsuites tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"1.000\"><testsuite name=\"s\" "
       "tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.000\"><testcase classname=\"c\" name=\"n\" "
       "time=\"1.000\"/></testsuite></testsuites>",
       "testsuites failures is 1, not the 0 its suites add up to"},
      {"a terminal code", "<testsuites>\x1b</testsuites>", "not well-formed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path report = scratch.tmpdir() / "crafted.xml";
    std::ofstream(report) << c.xml;
    const auto run = run_program("/usr/bin/python3", {JUNIT_READER_PATH, report.string()}, {});
    EXPECT_EQ(run.status, 1) << run.report();
    EXPECT_TRUE(contains(run.err, c.refusal)) << run.err;
  }
}

}  // namespace
