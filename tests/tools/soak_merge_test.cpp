// Soaks made anywhere, merged: a tally survives its JSON form whole, tallies
// merged count what one tally of all their runs counts, and a merge refuses,
// naming the file, an input that is no soak summary or comes from another
// check or vesk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "soak_merge.hpp"
#include "soak_summary.hpp"
#include "soak_tally.hpp"

namespace {

using shr::tools::RunRecord;
using shr::tools::SoakTally;

RunRecord shard_run(int index, const char* verdict, double send_ms, std::optional<double> offset = std::nullopt) {
  const bool failed = verdict == std::string("both");
  RunRecord record{.index = index,
                   .failed = failed,
                   .verdict = std::string(verdict),
                   .ms = {{"send", send_ms}},
                   .failure = failed ? "exactly-once invariant violated" : "",
                   .forced = std::nullopt};
  if (offset) {
    record.forced = shr::tools::aimed_at(*offset);
    record.forced->stopped_at_ms = 500;
    record.forced->hook_check_started_at_ms = 550;
    record.forced->resumed_at_ms = 550 + *offset;
    record.forced->resumed_because = "the chosen offset";
  }
  return record;
}

RunRecord shard_no_verdict(int index, const char* failure) {
  return RunRecord{.index = index, .failed = true, .verdict = std::nullopt, .ms = {}, .failure = failure,
                   .forced = std::nullopt};
}

SoakTally shard_tally(const std::vector<RunRecord>& records) {
  SoakTally tally;
  for (const RunRecord& record : records) tally.add(record);
  return tally;
}

TEST(SoakTallyMerge, MergedTalliesCountWhatOneTallyOfAllTheRunsCounts) {
  const std::vector<RunRecord> first = {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, 2.5),
                                        shard_no_verdict(3, "info.json missing: /a")};
  const std::vector<RunRecord> second = {shard_run(1, "both", 4, 0.5), shard_no_verdict(2, "info.json missing: /b"),
                                         shard_no_verdict(4, "send did not exit within 3 s")};
  std::vector<RunRecord> all = first;
  all.insert(all.end(), second.begin(), second.end());

  // Through the JSON form, as a merge reads it.
  SoakTally merged = SoakTally::from_json(shard_tally(first).to_json());
  merged.merge(SoakTally::from_json(shard_tally(second).to_json()));
  const SoakTally one = shard_tally(all);
  nlohmann::json expected = one.to_json();
  // Run numbers are each soak's own: of the two examples of a group, the
  // one with the lower number is kept.
  expected["no_verdict"]["info.json missing"]["example_run"] = 2;
  expected["no_verdict"]["info.json missing"]["example"] = "info.json missing: /b";
  EXPECT_EQ(merged.to_json(), expected);
  EXPECT_EQ(merged.runs(), 6);
  EXPECT_EQ(merged.failed(), 4);
  EXPECT_EQ(merged.ms_samples().at("send"), (std::vector<double>{3, 9, 4}));
  ASSERT_EQ(merged.resumed().size(), 2u);
}

TEST(SoakTallyMerge, FromJsonRefusesWhatIsNoTally) {
  nlohmann::json tally = shard_tally({shard_run(1, "stream", 3)}).to_json();
  tally.erase("resumed");
  EXPECT_THROW(SoakTally::from_json(tally), std::runtime_error);
  EXPECT_THROW(SoakTally::from_json(nlohmann::json::array()), std::runtime_error);
  tally = shard_tally({shard_run(1, "stream", 3)}).to_json();
  tally["runs"] = "many";
  try {
    SoakTally::from_json(tally);
    ADD_FAILURE() << "a tally whose runs are no number was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "runs missing or malformed");
  }
}

// A soak's --json summary of these runs, as written to a file.
std::filesystem::path write_shard(const std::filesystem::path& dir, const std::string& name,
                                    const std::vector<RunRecord>& runs, const std::string& target) {
  shr::tools::SoakSummary summary;
  for (const RunRecord& record : runs) {
    summary.tally.add(record);
    (record.forced ? summary.forced : summary.plain).add(record);
  }
  summary.perturb = shr::tools::Perturb::mixed;
  summary.seconds = 2;
  summary.seed = 7;
  summary.origin = {.soaks = 1, .hosts = {"host-" + name}, .seeds = {7}, .check = "stream_hook_race", .target = target};
  const std::filesystem::path file = dir / (name + ".json");
  std::ofstream(file) << shr::tools::summary_json(summary).dump();
  return file;
}

TEST(SoakMerge, AddsUpAndSaysWhereTheRunsWereMade) {
  const shr::common::TempDir dir;
  const auto a = write_shard(dir.path(), "a", {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, 2.5)}, "/v/vesk");
  const auto b = write_shard(dir.path(), "b", {shard_run(1, "both", 4, 0.5), shard_run(2, "stream", 1, -1)}, "/v/vesk");
  const shr::tools::SoakSummary merged = shr::tools::merge_soaks({a, b});
  EXPECT_EQ(merged.tally.runs(), 4);
  EXPECT_EQ(merged.tally.failed(), 1);
  EXPECT_EQ(merged.forced.runs(), 3);
  EXPECT_EQ(merged.plain.runs(), 1);
  EXPECT_EQ(merged.seconds, 4);
  EXPECT_EQ(merged.origin.soaks, 2);
  EXPECT_EQ(merged.origin.hosts, (std::vector<std::string>{"host-a", "host-b"}));
  // Listener wins at -1, the hook-check at 2.5: the flip lies between.
  EXPECT_EQ(merged.flip_offset_ms, 0.75);
  const std::string text = shr::tools::summary_text(merged);
  EXPECT_NE(text.find("merged: 2 soaks on 2 machines (host-a, host-b), seeds 7, 7\n"), std::string::npos) << text;
  // A merged summary merges again.
  const std::filesystem::path again = dir.path() / "merged.json";
  std::ofstream(again) << shr::tools::summary_json(merged).dump();
  EXPECT_EQ(shr::tools::merge_soaks({again, a}).tally.runs(), 6);
  EXPECT_EQ(shr::tools::merge_soaks({again, a}).origin.soaks, 3);
}

TEST(SoakMerge, RefusesAnInputNamingTheFile) {
  const shr::common::TempDir dir;
  const auto good = write_shard(dir.path(), "good", {shard_run(1, "stream", 3)}, "/v/vesk");
  const auto other = write_shard(dir.path(), "other", {shard_run(1, "stream", 3)}, "/elsewhere/vesk");
  const auto not_json = dir.path() / "notes.txt";
  std::ofstream(not_json) << "soak: 3 runs";
  nlohmann::json partless = nlohmann::json::parse(std::ifstream(good));
  partless.erase("parts");
  const auto old = dir.path() / "old.json";
  std::ofstream(old) << partless.dump();
  const struct {
    std::filesystem::path file;
    std::string message;
  } cases[] = {
      {not_json, not_json.string() + ": not a soak summary: not JSON"},
      {old, old.string() + ": not a soak summary: parts.none missing"},
      {other, other.string() + ": another check or vesk than the first file's (stream_hook_race against "
                               "/elsewhere/vesk, not stream_hook_race against /v/vesk)"},
      {dir.path() / "gone.json", (dir.path() / "gone.json").string() + ": cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    try {
      shr::tools::merge_soaks({good, c.file});
      ADD_FAILURE() << "merged";
    } catch (const shr::tools::MergeRefused& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
}

}  // namespace
