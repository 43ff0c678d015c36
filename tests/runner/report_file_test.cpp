// The report file a passing run leaves, wherever --gtest_output points: in a
// directory, the report alone, named as GoogleTest names it; through a
// symbolic link that does not lead to a file yet, the report where the link
// leads; in a file the user may write but not read, the report all the same;
// in a file that held more, the report and nothing after it; a new file with
// the mode the umask leaves. A report that could not be written (a full disk,
// its directory replaced by a file) ends the run with one line and 101.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;

using shr::runner_testing::filter;
using shr::runner_testing::names_in;
using shr::runner_testing::run_fixture;
using shr::runner_testing::text_of;
using shr::testing::ProgramRun;

// GoogleTest names the report in a directory after the program.
const std::string kProgram = fs::path(FIXTURE_CHECKS_PATH).filename().string();
const std::string kReportName = kProgram + ".json";

TEST(RunnerReportFile, APassingRunLeavesOnlyGoogleTestsReportInAReportDirectory) {
  struct Case {
    std::string label;
    std::string directory;  // under the scratch directory
    bool exists;
  };
  for (const Case& c : {Case{"existing", "reports", true}, Case{"missing", "reports", false},
                        Case{"missing_with_parents", "a/b/reports", false}}) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir scratch("runner-report.");
    const fs::path directory = scratch.path() / c.directory;
    if (c.exists) fs::create_directories(directory);
    const ProgramRun run =
        run_fixture({filter("passes"), "--gtest_output=json:" + directory.string() + "/"});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(names_in(directory), std::set<std::string>{kReportName});
    EXPECT_TRUE(shr::common::read_file(directory / kReportName).ends_with("}\n"));
  }
}

std::string repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// The line GoogleTest ends each format's report with.
std::string last_line_of(const std::string& format) {
  return format == "xml" ? "</testsuites>\n" : "}\n";
}

// GoogleTest names the report in a directory after the program and, while
// that name is taken, adds _1, _2, ... before the extension; the runner,
// which writes the report itself, must pick the same name.
TEST(RunnerReportFile, AReportDirectoryNamesTheReportAsGoogleTestDoes) {
  struct Case {
    std::string label;
    std::string format;
    std::vector<std::string> files;        // taken by an earlier report
    std::vector<std::string> directories;  // taken by a directory
    std::string report;
  };
  for (const Case& c :
       {Case{"free", "json", {}, {}, kProgram + ".json"},
        Case{"free_xml", "xml", {}, {}, kProgram + ".xml"},
        Case{"taken_by_a_file", "json", {kProgram + ".json"}, {}, kProgram + "_1.json"},
        Case{"taken_by_a_file_and_a_directory", "xml", {kProgram + ".xml"}, {kProgram + "_1.xml"},
             kProgram + "_2.xml"},
        Case{"taken_in_the_other_format", "json", {kProgram + ".xml"}, {}, kProgram + ".json"}}) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir scratch("runner-report.");
    const fs::path directory = scratch.path() / "reports";
    fs::create_directory(directory);
    std::set<std::string> names{c.report};
    for (const std::string& name : c.files) write_text(directory / name, "an earlier report\n");
    for (const std::string& name : c.directories) fs::create_directory(directory / name);
    names.insert(c.files.begin(), c.files.end());
    names.insert(c.directories.begin(), c.directories.end());
    const ProgramRun run = run_fixture(
        {filter("passes"), "--gtest_output=" + c.format + ":" + directory.string() + "/"});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(names_in(directory), names);
    EXPECT_TRUE(text_of(directory / c.report).ends_with(last_line_of(c.format)));
    for (const std::string& name : c.files) {
      EXPECT_EQ(shr::common::read_file(directory / name), "an earlier report\n") << name;
    }
  }
}

// --help runs no check, and GoogleTest then writes no report: neither may the
// runner, nor may it call the missing report an error.
TEST(RunnerReportFile, ARunOfNoCheckWritesNoReportAndNoError) {
  for (const std::string format : {"json", "xml"}) {
    SCOPED_TRACE(format);
    const shr::common::TempDir scratch("runner-report.");
    const fs::path report = scratch.path() / ("report." + format);
    const ProgramRun run = run_fixture({"--help", "--gtest_output=" + format + ":" + report.string()});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out, "") << "--help printed nothing";
    EXPECT_FALSE(fs::exists(report)) << shr::common::read_file(report);
  }
}

// GoogleTest empties the file it writes; a report shorter than what the file
// held must not end in the earlier bytes.
TEST(RunnerReportFile, AShorterReportLeavesNothingOfWhatTheFileHeld) {
  for (const std::string format : {"json", "xml"}) {
    SCOPED_TRACE(format);
    const shr::common::TempDir scratch("runner-report.");
    const fs::path report = scratch.path() / ("report." + format);
    write_text(report, repeated("a stale line of an earlier report\n", 2000));
    const ProgramRun run =
        run_fixture({filter("passes"), "--gtest_output=" + format + ":" + report.string()});
    EXPECT_EQ(run.status, 0) << run.report();
    const std::string text = shr::common::read_file(report);
    EXPECT_TRUE(text.ends_with(last_line_of(format))) << text.substr(0, 200);
    EXPECT_EQ(text.find("stale"), std::string::npos) << text.substr(0, 200);
  }
}

// As GoogleTest's fopen(path, "w") creates it: mode 0666 less the umask,
// in a report directory too.
TEST(RunnerReportFile, ANewReportIsMadeWithTheModeTheUmaskLeaves) {
  struct Case {
    std::string umask;
    fs::perms mode;
  };
  for (const bool into_directory : {false, true}) {
    for (const Case& c : {Case{"022", static_cast<fs::perms>(0644)},
                          Case{"027", static_cast<fs::perms>(0640)},
                          Case{"002", static_cast<fs::perms>(0664)}}) {
      SCOPED_TRACE((into_directory ? "directory, umask " : "file, umask ") + c.umask);
      const shr::common::TempDir scratch("runner-report.");
      const fs::path report =
          into_directory ? scratch.path() / (kProgram + ".json") : scratch.path() / "report.json";
      const std::string path = into_directory ? scratch.path().string() + "/" : report.string();
      const ProgramRun run = shr::testing::run_program(
          "/bin/sh", {"-c", "umask " + c.umask + " && exec \"$@\"", "sh", FIXTURE_CHECKS_PATH,
                      filter("passes"), "--gtest_output=json:" + path});
      EXPECT_EQ(run.status, 0) << run.report();
      EXPECT_EQ(fs::status(report).permissions(), c.mode);
    }
  }
}

// GoogleTest aborts when the report's directory was replaced by a file during
// the run; the runner ends it with a line that names the report.
TEST(RunnerReportFile, AReportDirectoryReplacedByAFileEndsTheRunWithALine) {
  for (const bool into_directory : {true, false}) {
    SCOPED_TRACE(into_directory ? "report directory" : "report file");
    const shr::common::TempDir scratch("runner-report.");
    const fs::path directory = scratch.path() / "reports";
    const std::string asked =
        into_directory ? directory.string() + "/" : (directory / "report.json").string();
    const std::string report =
        (directory / (into_directory ? kProgram + ".json" : "report.json")).string();
    const ProgramRun run =
        run_fixture({filter("replaces_a_directory_with_a_file"), "--gtest_output=json:" + asked},
                    {{"RUNNER_FIXTURE_REPLACED_DIRECTORY", directory.string()}});
    EXPECT_EQ(run.signal, 0) << run.report();
    EXPECT_EQ(run.status, 101) << run.report();
    EXPECT_EQ(run.err, "error: the report '" + report + "' was not written: Not a directory\n");
    EXPECT_TRUE(fs::is_regular_file(directory));
  }
}

// A full filesystem, the size of a tmpfs mounted for the run: GoogleTest
// leaves an empty report in a directory and lets the run pass.
TEST(RunnerReportFile, AReportLostOnAFullDiskEndsTheRunWithALine) {
  for (const bool into_directory : {true, false}) {
    SCOPED_TRACE(into_directory ? "report directory" : "report file");
    const shr::common::TempDir scratch("runner-report.");
    const fs::path full = scratch.path() / "full";
    fs::create_directory(full);
    const fs::path directory = full / "reports";
    const std::string asked =
        into_directory ? directory.string() + "/" : (directory / "report.json").string();
    const std::string report =
        (directory / (into_directory ? kProgram + ".json" : "report.json")).string();
    const ProgramRun run = shr::runner_testing::run_fixture_mounted(
        "mount -t tmpfs -o size=4k tmpfs \"$0\"\n"
        "mkdir \"$0/reports\"\n"
        "head -c 65536 /dev/zero >\"$0/filler\" 2>/dev/null || test -s \"$0/filler\"",
        full.string(), {filter("passes"), "--gtest_output=json:" + asked});
    if (shr::runner_testing::mounting_refused(run)) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;
    }
    EXPECT_EQ(run.signal, 0) << run.report();
    EXPECT_EQ(run.status, 101) << run.report();
    EXPECT_EQ(run.err,
              "error: the report '" + report + "' was not written: No space left on device\n");
  }
}

// GoogleTest writes through the link, creating the file it leads to; the
// check must not refuse a report it could write.
TEST(RunnerReportFile, ALinkToAFileNotYetMadeTakesTheReport) {
  struct Case {
    std::string label;
    std::string target;  // as the link holds it, under the scratch directory's "out"
  };
  for (const Case& c : {Case{"absolute", ""}, Case{"relative", "out/report.json"}}) {
    SCOPED_TRACE(c.label);
    const shr::common::TempDir scratch("runner-report.");
    fs::create_directory(scratch.path() / "out");
    const fs::path target = scratch.path() / "out" / "report.json";
    const fs::path link = scratch.path() / "link.json";
    fs::create_symlink(c.target.empty() ? target : fs::path(c.target), link);
    ASSERT_FALSE(fs::exists(link)) << "the link leads to a file already";
    const ProgramRun run = run_fixture({filter("passes"), "--gtest_output=json:" + link.string()});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_symlink(link));
    ASSERT_TRUE(fs::is_regular_file(target));
    EXPECT_TRUE(shr::common::read_file(target).ends_with("}\n"));
  }
}

// A link whose directory is missing cannot take a report: GoogleTest creates
// no directory a link leads into, and would abort after the run.
TEST(RunnerReportFile, ALinkIntoAMissingDirectoryIsRefusedBeforeTheRun) {
  const shr::common::TempDir scratch("runner-report.");
  const fs::path link = scratch.path() / "link.json";
  fs::create_symlink(scratch.path() / "missing" / "report.json", link);
  const ProgramRun run = run_fixture({filter("passes"), "--gtest_output=json:" + link.string()});
  EXPECT_EQ(run.status, 101) << run.report();
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot write '" + link.string() + "': No such file or directory"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(scratch.path() / "missing"));
}

// GoogleTest takes the last of several report flags; so must the runner,
// which writes the report GoogleTest made.
TEST(RunnerReportFile, TheLastOfTwoReportFlagsTakesTheReport) {
  const shr::common::TempDir scratch("runner-report.");
  const fs::path first = scratch.path() / "first.json";
  const fs::path last = scratch.path() / "last.xml";
  const ProgramRun run = run_fixture({filter("passes"), "--gtest_output=json:" + first.string(),
                                      "--gtest_output=xml:" + last.string()});
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_FALSE(fs::exists(first));
  ASSERT_TRUE(fs::exists(last));
  EXPECT_TRUE(shr::common::read_file(last).ends_with("</testsuites>\n"));
}

// Runs `program` unable to read a file that its mode does not let it read,
// as a user other than root is; root gives up the capabilities that let it
// read any file.
ProgramRun run_unable_to_read(const std::string& program, std::vector<std::string> args) {
  if (geteuid() != 0) return shr::testing::run_program(program, args);
  args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search", "--", program});
  return shr::testing::run_program("/usr/bin/setpriv", args);
}

// A report file that may be written but not read back (mode 0200) takes the
// report of a passing run, which ends 0; what was in the file before is gone.
TEST(RunnerReportFile, AFileThatMayOnlyBeWrittenTakesTheReport) {
  const shr::common::TempDir scratch("runner-report.");
  const fs::path report = scratch.path() / "report.json";
  {
    std::ofstream earlier(report);
    earlier << "an earlier run's report\n";
  }
  fs::permissions(report, fs::perms::owner_write);
  const ProgramRun reading = run_unable_to_read("/bin/cat", {report.string()});
  ASSERT_NE(reading.status, 0) << "the report file can be read: " << reading.report();
  ASSERT_NE(reading.err.find("Permission denied"), std::string::npos) << reading.report();

  const ProgramRun run = run_unable_to_read(
      FIXTURE_CHECKS_PATH, {filter("passes"), "--gtest_output=json:" + report.string()});
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_write);
  fs::permissions(report, fs::perms::owner_read, fs::perm_options::add);
  const std::string text = shr::common::read_file(report);
  EXPECT_TRUE(text.starts_with("{\n")) << text;
  EXPECT_TRUE(text.ends_with("}\n")) << text;
}

}  // namespace
