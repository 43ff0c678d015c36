// The soak's own files as a user meets them: the --json summary claimed for
// the soak's life and naming the vesk however the check's help wraps its
// path; soak merge refusing, in one line and status 2, a soak given twice;
// a replay of what is no file; and a target's standard error that cannot act
// on the terminal of whoever reads the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/read_file.hpp"
#include "soak/content_hash.hpp"
#include "soak/summary_file.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

namespace fs = std::filesystem;
using shr::testing::run_program;
using shr::tools_test::contains;
using shr::tools_test::SoakScratch;

bool holds_control_codes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7f;
  });
}

TEST(SoakJson, ASecondSoakWritingTheSameFileIsRefusedAtItsStart) {
  const SoakScratch scratch;
  // Another soak's claim, held while this one starts.
  const shr::tools::SummaryFile first(scratch.summary_path());
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none"}), scratch.env({}));
  const std::string file = scratch.summary_path().string();
  const std::string lock = fs::weakly_canonical(scratch.summary_path()).string() + ".lock";
  EXPECT_EQ(run.status, 2) << run.report();
  EXPECT_EQ(run.err, "soak: " + file + " is being written by another soak: " + lock + " is locked\n");
  EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
  EXPECT_FALSE(fs::exists(scratch.keep())) << "the soak made its keep directory";
}

// A check built with a long VESK_PATH prints it on a line of its own in its
// --help; the summary still names it, and its content.
TEST(SoakJson, NamesTheVeskOfACheckWhoseHelpWrapsItsPath) {
  const SoakScratch scratch;
  const fs::path vesk = scratch.tmpdir() / ("vesk-built-with-a-long-VESK_PATH-" + std::string(60, 'v'));
  std::ofstream(vesk) << "#!/bin/sh\nexit 0\n";
  const fs::path check = scratch.tmpdir() / "stream_hook_race";
  std::ofstream(check) << "#!/bin/sh\n"
                          "[ \"$1\" = --help ] || exit 0\n"
                          "printf '%s\\n' 'Usage: stream_hook_race [FLAG]...' '' "
                          "'The vesk it checks, fixed when it was built:' '"
                       << vesk.string() << "' '' 'More in README.md'\n";
  fs::permissions(check, fs::perms::owner_all);
  std::vector<std::string> args = scratch.args({"--runs", "1", "--perturb", "none"});
  args.at(1) = check.string();  // the --check value
  const auto run = run_program(SOAK_PATH, args, scratch.env({}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();
  EXPECT_EQ(summary.at("target"), vesk.string()) << run.report();
  EXPECT_EQ(summary.at("target_sha256"), shr::tools::file_sha256(vesk));
  EXPECT_EQ(summary.at("check"), "stream_hook_race");
  EXPECT_EQ(summary.at("check_sha256"), shr::tools::file_sha256(check));
  EXPECT_FALSE(fs::exists(scratch.summary_path().string() + ".lock"));
}

// A soak given twice once doubled every count, halving the bound the
// summary states on the failure rate.
TEST(SoakMergeCommand, RefusesASoakGivenTwiceInOneLine) {
  const SoakScratch scratch;
  const auto soak = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none"}), scratch.env({}));
  ASSERT_EQ(soak.status, 0) << soak.report();
  const std::string shard = scratch.summary_path().string();
  const std::string id = scratch.summary().at("soak_id").get<std::string>();
  const auto twice = run_program(SOAK_PATH, {"merge", shard, shard}, {});
  EXPECT_EQ(twice.status, 2) << twice.report();
  EXPECT_EQ(twice.err, "soak merge: " + shard + ": soak " + id + " is merged already, from " + shard + "\n");
  EXPECT_EQ(twice.out, "");

  const fs::path list = scratch.tmpdir() / "list.json";
  std::ofstream(list) << "[" << shr::common::read_file(shard) << "]";
  const auto listed = run_program(SOAK_PATH, {"merge", shard, list.string()}, {});
  EXPECT_EQ(listed.status, 2) << listed.report();
  EXPECT_EQ(listed.err, "soak merge: " + list.string() + ": not a soak summary: not a JSON object\n");
}

// The soak's own summary, read back and edited as a user or a red team
// would: each input below once merged green or ended the merge by a crash.
TEST(SoakMergeCommand, RefusesOrFailsWhatIsNoPass) {
  const SoakScratch scratch;
  const auto soak = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none", "--target-id", "build 7"}),
                                scratch.env({}));
  ASSERT_EQ(soak.status, 0) << soak.report();
  const nlohmann::json summary = scratch.summary();
  ASSERT_EQ(summary.at("target_id"), "build 7");
  ASSERT_EQ(summary.at("soak_command").at(0), fs::canonical(SOAK_PATH).string());
  const auto write = [&](const std::string& name, const std::string& text) {
    const fs::path file = scratch.tmpdir() / name;
    std::ofstream(file) << text;
    return file.string();
  };
  nlohmann::json interrupted = summary;
  interrupted["interrupted_by"] = "SIGTERM";
  nlohmann::json renamed = summary;
  renamed["target_id"] = "build 8";
  renamed["soak_id"] = renamed["soak_ids"][0] = std::string(32, 'e');
  const std::string shard = scratch.summary_path().string();
  const std::string deep = write("deep.json", std::string(100'000, '[') + std::string(100'000, ']'));
  const std::string cut_short = write("interrupted.json", interrupted.dump());
  const std::string other_build = write("renamed.json", renamed.dump());

  const auto merged = run_program(SOAK_PATH, {"merge", cut_short}, {});
  EXPECT_EQ(merged.status, 1) << merged.report();
  EXPECT_TRUE(contains(merged.out, "warning: the soak was interrupted by SIGTERM: a soak cut short is no pass"))
      << merged.out;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"merge", shard, deep}, "soak merge: " + deep + ": not a soak summary: nested deeper than 64 levels\n"},
      {{"merge", shard, other_build},
       "soak merge: " + other_build + ": another target than " + shard + "'s: target id build 8, not build 7\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const auto run = run_program(SOAK_PATH, c.args, {});
    EXPECT_EQ(run.status, 2) << run.report();
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  const auto replay = run_program(SOAK_PATH, scratch.args({"--replay", deep}), scratch.env({}));
  EXPECT_EQ(replay.status, 2) << replay.report();
  EXPECT_EQ(replay.err, "soak: cannot replay " + deep + ": nested deeper than 64 levels\n");
}

TEST(SoakReplayFiles, RefusesWhatIsNoRegularFile) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--replay", "/dev/zero"}), scratch.env({}));
  EXPECT_EQ(run.status, 2) << run.report();
  EXPECT_EQ(run.err, "soak: cannot replay /dev/zero: not a regular file (a character device)\n");
  EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
}

// A send whose standard error held these codes once retitled and cleared
// the terminal through the summary's "e.g." line.
TEST(SoakEscapes, ATargetsStandardErrorCannotActOnTheTerminal) {
  const SoakScratch scratch;
  const auto run = run_program(
      SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none"}),
      scratch.env({{"VESK_DOUBLE_SEND_EXIT", "1"}, {"VESK_DOUBLE_SEND_STDERR", "\x1b]0;pwned\x07\x1b[2J"}}));
  EXPECT_EQ(run.status, 1) << run.report();
  EXPECT_TRUE(contains(run.out, "e.g. run 1: \"send must exit 0; stderr: \\u{1b}]0;pwned\\u{7}\\u{1b}[2J")) << run.out;
  EXPECT_FALSE(holds_control_codes(run.out)) << run.out;
  EXPECT_FALSE(holds_control_codes(run.err)) << run.err;
}

}  // namespace
