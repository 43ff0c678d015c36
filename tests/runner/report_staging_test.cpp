// Where the report is held while the checks run. GoogleTest opens it by a
// path, /proc/self/fd/N for the runner's memory file; where /proc is no procfs
// that path leads nowhere, or to a file GoogleTest would make there. The
// tests mount a directory of their own over the fixture's /proc/<pid>/fd
// (the rest of /proc stays, which a sanitizer's runtime reads), in a mount
// namespace that ends with the run.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/temp_dir.hpp"
#include "runner/staged_report.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;

using shr::runner_testing::filter;
using shr::runner_testing::names_in;
using shr::runner_testing::mounting_refused;
using shr::runner_testing::run_fixture_mounted;
using shr::runner_testing::text_of;
using shr::testing::ProgramRun;

// Mounts "$0/fd" over the fixture's /proc/self/fd.
std::string proc_fd_replaced(bool read_only) {
  return std::string("mount --bind ") + (read_only ? "-o ro " : "") + "\"$0/fd\" /proc/$$/fd";
}

// A scratch directory with "fd" to mount over /proc/self/fd and "tmp" for
// the fixture's TMPDIR.
struct Scratch {
  shr::common::TempDir dir{"runner-staging."};
  fs::path fd = dir.path() / "fd";
  fs::path tmp = dir.path() / "tmp";
  fs::path report = dir.path() / "report.json";

  Scratch() {
    fs::create_directory(fd);
    fs::create_directory(tmp);
  }
};

// GoogleTest writes no report when nothing ran (a list of no checks, a run cut
// short before its first): the user's file is then left alone. When checks
// ran and the report is still empty, it was lost, and that is an error.
TEST(RunnerReportStaging, AnEmptyReportIsLostOnlyWhenChecksRan) {
  for (const bool ran : {false, true}) {
    SCOPED_TRACE(ran ? "ran" : "none ran");
    const Scratch scratch;
    const auto staged = shr::runner::StagedReport::for_output("xml:" + scratch.report.string(), "check");
    ASSERT_TRUE(staged.has_value());
    const std::optional<std::string> unwritten = staged->write_out(ran);
    if (ran) {
      EXPECT_EQ(unwritten, "error: the report '" + scratch.report.string() +
                               "' was not written whole: it ends after 0 bytes, before its last line");
    } else {
      EXPECT_EQ(unwritten, std::nullopt);
      EXPECT_FALSE(fs::exists(scratch.report)) << "a report was made though no check ran";
    }
  }
}

TEST(RunnerReportStaging, AProcThatLeadsElsewhereStillTakesTheWholeReport) {
  struct Case {
    std::string label;
    bool read_only;
    int planted;  // empty files named 0, 1, ... in the directory over /proc/self/fd
  };
  for (const Case& c : {Case{"read_only_and_empty", true, 0}, Case{"writable_and_empty", false, 0},
                        Case{"writable_with_a_file_at_every_number", false, 64}}) {
    SCOPED_TRACE(c.label);
    const Scratch scratch;
    std::set<std::string> planted;
    for (int n = 0; n < c.planted; ++n) {
      planted.insert(std::to_string(n));
      std::ofstream(scratch.fd / std::to_string(n)).flush();
    }
    const ProgramRun run = run_fixture_mounted(
        proc_fd_replaced(c.read_only), scratch.dir.path().string(),
        {filter("passes"), "--gtest_output=json:" + scratch.report.string()},
        {{"TMPDIR", scratch.tmp.string()}});
    if (mounting_refused(run)) GTEST_SKIP() << "cannot mount over /proc here: " << run.err;
    EXPECT_EQ(run.signal, 0) << run.report();
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    const std::string text = text_of(scratch.report);
    EXPECT_TRUE(text.starts_with("{\n")) << text;
    EXPECT_TRUE(text.ends_with("}\n")) << text;
    EXPECT_EQ(names_in(scratch.fd), planted) << "a file was made where /proc/self/fd was";
    for (const std::string& name : planted) {
      EXPECT_EQ(fs::file_size(scratch.fd / name), 0u) << "written into the file at " << name;
    }
    EXPECT_TRUE(fs::is_empty(scratch.tmp)) << "a temporary file was left behind";
  }
}

// A real procfs mounted read-only still leads to the memory file: no
// temporary file is needed, and none could be made here.
TEST(RunnerReportStaging, AReadOnlyProcfsHoldsTheReportInMemory) {
  const Scratch scratch;
  const ProgramRun run = run_fixture_mounted(
      "mount -t proc -o ro proc /proc", scratch.dir.path().string(),
      {filter("passes"), "--gtest_output=json:" + scratch.report.string()},
      {{"TMPDIR", (scratch.dir.path() / "missing").string()}});
  if (mounting_refused(run)) GTEST_SKIP() << "cannot mount a procfs here: " << run.err;
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(text_of(scratch.report).ends_with("}\n"));
}

TEST(RunnerReportStaging, NowhereToHoldTheReportIsOneLineBeforeTheRun) {
  const Scratch scratch;
  const fs::path missing = scratch.dir.path() / "missing";
  const ProgramRun run = run_fixture_mounted(
      proc_fd_replaced(true), scratch.dir.path().string(),
      {filter("prints_and_passes"), "--gtest_output=json:" + scratch.report.string()},
      {{"TMPDIR", missing.string()}});
  if (mounting_refused(run)) GTEST_SKIP() << "cannot mount over /proc here: " << run.err;
  EXPECT_EQ(run.signal, 0) << run.report();
  EXPECT_EQ(run.status, 101) << run.report();
  EXPECT_EQ(run.out, "");
  const std::string begins = "error: the report '" + scratch.report.string() +
                             "' cannot be written: nowhere to hold it while the checks run: "
                             "no memory file (/proc/self/fd/";
  const std::string ends = ": No such file or directory), no temporary file (" + missing.string() +
                           "/check-report.XXXXXX: No such file or directory)\n";
  EXPECT_TRUE(run.err.starts_with(begins)) << run.err;
  EXPECT_TRUE(run.err.ends_with(ends)) << run.err;
  EXPECT_EQ(shr::runner_testing::count_of(run.err, "\n"), 1u) << run.err;
  EXPECT_FALSE(fs::exists(scratch.report));
}

// The temporary file that holds the report goes with an interrupted run too.
TEST(RunnerReportStaging, AnInterruptedRunLeavesNoTemporaryFile) {
  const Scratch scratch;
  const ProgramRun run = run_fixture_mounted(
      proc_fd_replaced(true), scratch.dir.path().string(),
      {filter("interrupts_its_own_run"), "--gtest_output=json:" + scratch.report.string()},
      {{"TMPDIR", scratch.tmp.string()}, {"RUNNER_FIXTURE_INTERRUPT", "1"}});
  if (mounting_refused(run)) GTEST_SKIP() << "cannot mount over /proc here: " << run.err;
  EXPECT_EQ(run.signal, SIGTERM) << run.report();
  EXPECT_TRUE(fs::is_empty(scratch.tmp)) << "a temporary file was left behind";
}

}  // namespace
