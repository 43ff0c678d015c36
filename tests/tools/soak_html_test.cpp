// The soak's --html as a user meets it: a path the report cannot be written
// to is refused before anything runs, in one line that names it, with
// status 2, by the soak and by soak merge alike; and a soak whose runs
// failed writes a page that draws each kept failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::run_program;
using shr::tools_test::contains;
using shr::tools_test::SoakScratch;

TEST(SoakHtml, ABadPathIsRefusedBeforeAnythingRuns) {
  const SoakScratch scratch;
  const std::string missing_dir = (scratch.tmpdir() / "no-such-dir" / "soak.html").string();
  const std::string directory = scratch.tmpdir().string();
  const struct {
    const char* name;
    bool merge;
    std::string path;
    std::string why;
  } cases[] = {
      {"soak, a directory that does not exist", false, missing_dir, missing_dir + ".lock: No such file or directory"},
      {"soak, a directory in the file's place", false, directory, "not a regular file (a directory)"},
      {"merge, a directory that does not exist", true, missing_dir, missing_dir + ".lock: No such file or directory"},
      {"merge, a directory in the file's place", true, directory, "not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A merge claims its outputs before it reads its inputs: any existing
    // file stands in for a summary.
    const std::vector<std::string> args = c.merge
                                              ? std::vector<std::string>{"merge", SOAK_PATH, "--html", c.path}
                                              : scratch.args({"--runs", "1", "--perturb", "none", "--html", c.path});
    const auto run = run_program(SOAK_PATH, args, scratch.env({}));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 2) << run.report();
    const std::string program = c.merge ? "soak merge" : "soak";
    EXPECT_EQ(run.err, program + ": cannot write the HTML report to " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
  }
  EXPECT_FALSE(fs::exists(missing_dir));
}

// Runs that deliver on both paths fail and are kept: the page says failed,
// counts what the JSON counts, and draws each kept run-N.json with the
// command that replays it.
TEST(SoakHtml, APageOfFailedRunsDrawsEachKeptFailure) {
  const SoakScratch scratch;
  const fs::path html = scratch.tmpdir() / "soak.html";
  const auto run = run_program(
      SOAK_PATH, scratch.args({"--runs", "4", "--parallel", "2", "--perturb", "none", "--html", html.string()}),
      scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}}));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1) << run.report();
  const nlohmann::json summary = scratch.summary();
  const std::string page = shr::common::read_file(html);
  EXPECT_TRUE(contains(page, "data-verdict=\"failed\" data-runs=\"" + std::to_string(summary.at("runs").get<int>()) +
                                 "\" data-failed=\"" + std::to_string(summary.at("failed").get<int>()) + "\""))
      << page;
  const std::vector<fs::path> kept = scratch.kept_files(".json");
  ASSERT_EQ(static_cast<int>(kept.size()), summary.at("failed").get<int>());
  for (const fs::path& file : kept) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(contains(page, "<code class=\"replay\">soak --replay " + file.string() + "</code>")) << page;
  }
  // Written whole: no staged file is left beside it.
  for (const auto& entry : fs::directory_iterator(scratch.tmpdir())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }
}

}  // namespace
