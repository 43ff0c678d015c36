// The soak's --html as a user meets it: a path the report cannot be written
// to is refused before anything runs, in one line that names it, with
// status 2, by the soak and by soak merge alike; and a soak whose runs
// failed writes a page that draws each kept failure; soak merge's page
// draws the kept failures still on this machine and names those gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "soak/soak_summary.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::run_program;

// The replay command the page gives for `file`: the soak's own command, as
// its JSON names it, then --replay and the file, each word as a shell reads
// it back.
std::string page_replay(const nlohmann::json& summary, const fs::path& file) {
  std::string command;
  for (const auto& word : summary.at("soak_command")) command += shr::tools::shell_word(word.get<std::string>()) + " ";
  return command + "--replay " + shr::tools::shell_word(file.string());
}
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
    EXPECT_TRUE(contains(page, "<code class=\"replay\">" + page_replay(summary, file) + "</code>")) << page;
  }
  // Listed at the top of their section, each a link to its card.
  std::size_t listed = 0;
  for (std::size_t at = page.find("<tr data-card=\"kept-"); at != std::string::npos;
       at = page.find("<tr data-card=\"kept-", at + 1)) {
    EXPECT_TRUE(contains(page, "<article class=\"kept-failure\" id=\"kept-" + std::to_string(listed) + "\""));
    ++listed;
  }
  EXPECT_EQ(listed, kept.size());
  // Written whole: no staged file is left beside it.
  for (const auto& entry : fs::directory_iterator(scratch.tmpdir())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }
}

// Two shards whose runs all fail, merged after the second's kept failures
// were removed (as when they stayed on another machine): the merged page
// counts both shards' runs, draws the first's kept failures and names the
// second's directory as not found.
TEST(SoakHtml, AMergedPageDrawsTheKeptFailuresStillHereAndNamesTheOthers) {
  const SoakScratch scratch;
  std::vector<std::string> merge_args = {"merge"};
  std::vector<fs::path> kept_dirs;
  for (const char* shard : {"1", "2"}) {
    std::vector<std::string> args =
        scratch.args({"--runs", "2", "--parallel", "2", "--perturb", "none", "--seed", shard});
    const fs::path json = scratch.tmpdir() / (std::string("shard-") + shard + ".json");
    args.at(3) = json.string();                      // the --json value
    args.at(5) = (scratch.keep() / shard).string();  // the --keep value
    const auto run = run_program(SOAK_PATH, args, scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}}));
    ASSERT_FALSE(run.timed_out);
    ASSERT_EQ(run.status, 1) << run.report();
    merge_args.push_back(json.string());
    for (const auto& entry : fs::directory_iterator(scratch.keep() / shard)) kept_dirs.push_back(entry.path());
  }
  ASSERT_EQ(kept_dirs.size(), 2U);
  std::vector<fs::path> still_here;
  for (const auto& entry : fs::directory_iterator(kept_dirs[0])) {
    if (entry.path().extension() == ".json") still_here.push_back(entry.path());
  }
  fs::remove_all(kept_dirs[1]);
  const fs::path html = scratch.tmpdir() / "merged.html";
  merge_args.insert(merge_args.end(), {"--json", scratch.summary_path().string(), "--html", html.string()});
  const auto merge = run_program(SOAK_PATH, merge_args, {});
  EXPECT_EQ(merge.status, 1) << merge.report();
  const nlohmann::json merged = scratch.summary();
  const std::string page = shr::common::read_file(html);
  EXPECT_TRUE(contains(page, "data-verdict=\"failed\" data-runs=\"" + std::to_string(merged.at("runs").get<int>()) +
                                 "\" data-failed=\"" + std::to_string(merged.at("failed").get<int>()) + "\""))
      << page;
  EXPECT_EQ(merged.at("runs"), 4);
  EXPECT_TRUE(contains(page, "<span class=\"scope\">2 soaks on " + std::to_string(merged.at("machines").size()) +
                                 (merged.at("machines").size() == 1 ? " machine" : " machines") + "</span>"))
      << page;
  ASSERT_FALSE(still_here.empty());
  for (const fs::path& file : still_here) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(contains(page, "<code class=\"replay\">" + page_replay(merged, file) + "</code>")) << page;
  }
  EXPECT_TRUE(contains(page, "<li>" + kept_dirs[1].string() + " (soak ")) << page;
  EXPECT_TRUE(contains(page, "): not found on this machine</li>")) << page;
}

}  // namespace
