// Soaks made anywhere, merged: a tally survives its JSON form whole, tallies
// merged count what one tally of all their runs counts, and a merge refuses,
// naming the file, an input that is no soak summary, comes from another check
// or vesk, or holds a soak it has already. Inputs may have been crafted: a
// table of such inputs, each of which once merged into a false verdict or a
// garbled line, must each be refused with a line naming the key and value.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "content_hash.hpp"
#include "soak_identity.hpp"
#include "soak_merge.hpp"
#include "soak_summary.hpp"
#include "soak_tally.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shr::tools::MergeRefused;
using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

// Makes the record of a run with a verdict. Of the verdicts only "both" makes it a failed one.
// Without an offset the run is plain; with one it is forced, and its times are laid out so that
// the resume comes exactly that far from the hook-check's start: 2.5 gives 552.5 against 550, and
// -1 gives 549, before the hook-check started.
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

// A run that ended without a verdict is a failed run, has no send time to sample and is not
// forced, so it adds to the runs and failures of a tally but not to its samples.
RunRecord shard_no_verdict(int index, const std::string& failure) {
  return RunRecord{.index = index, .failed = true, .verdict = std::nullopt, .ms = {}, .failure = failure,
                   .forced = std::nullopt};
}

// Adds the records in the order given, which is also the order of the samples a test reads back.
// The tally is made without a soak id, unlike those in shard().
SoakTally shard_tally(const std::vector<RunRecord>& records) {
  SoakTally tally;
  for (const RunRecord& record : records) tally.add(record);
  return tally;
}

TEST(SoakTallyMerge, MergedTalliesCountWhatOneTallyOfAllTheRunsCounts) {
  // One run of each sort: plain, forced and without a verdict. The text before the colon,
  // "info.json missing", names the group the last one falls into, so it meets the run that lacks
  // /b in the second list.
  const std::vector<RunRecord> first = {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, 2.5),
                                        shard_no_verdict(3, "info.json missing: /a")};
  // Run numbers start again at 1, as in any soak, and overlap with the first list's. The missing
  // info.json is run 2 here and run 3 there, which decides whose example the merged group shows.
  const std::vector<RunRecord> second = {shard_run(1, "both", 4, 0.5), shard_no_verdict(2, "info.json missing: /b"),
                                         shard_no_verdict(4, "send did not exit within 3 s")};
  std::vector<RunRecord> all = first;
  all.insert(all.end(), second.begin(), second.end());

  // Through the JSON form, as a merge reads it.
  SoakTally merged = SoakTally::from_json(shard_tally(first).to_json());
  // Both sides go through to_json and from_json, so a field that the JSON form dropped would show
  // as a difference from the tally that never left memory.
  merged.merge(SoakTally::from_json(shard_tally(second).to_json()));
  const SoakTally one = shard_tally(all);
  // The single tally is the yardstick for every count. Only the example of the group both lists
  // share is set by hand, because a choice by run number across two soaks has its own rule.
  Json expected = one.to_json();
  // Run numbers are each soak's own: of the two examples of a group, the
  // one with the lower number is kept.
  expected["no_verdict"]["info.json missing"]["example_run"] = 2;
  // The example's text has to follow its number: run 2 is the one that lacked /b.
  expected["no_verdict"]["info.json missing"]["example"] = "info.json missing: /b";
  EXPECT_EQ(merged.to_json(), expected);
  EXPECT_EQ(merged.runs(), 6);
  // One failure in the first list, its run without a verdict, and three in the second: the run
  // delivered on both paths and two without a verdict.
  EXPECT_EQ(merged.failed(), 4);
  // Samples keep their order, first the tally merged into and then the other. The three runs
  // without a verdict add none, so six runs give three samples.
  EXPECT_EQ(merged.ms_samples().at("send"), (std::vector<double>{3, 9, 4}));
  // The two forced runs, at 2.5 and at 0.5 ms. The size is asserted as an unsigned value to match
  // size().
  ASSERT_EQ(merged.resumed().size(), 2u);
}

// Three ways to be no tally: a key that is gone, a value that is not an object at all, and a key
// whose value has the wrong type.
TEST(SoakTallyMerge, FromJsonRefusesWhatIsNoTally) {
  Json tally = shard_tally({shard_run(1, "stream", 3)}).to_json();
  tally.erase("resumed");
  EXPECT_THROW(SoakTally::from_json(tally), std::runtime_error);
  EXPECT_THROW(SoakTally::from_json(Json::array()), std::runtime_error);
  // Built anew, because the copy above has lost a key and could be refused for that instead of for
  // its runs.
  tally = shard_tally({shard_run(1, "stream", 3)}).to_json();
  tally["runs"] = "many";
  try {
    // The second argument is the place of the tally within its summary; the message puts it before
    // the key, so a reader of the line can find the value in the file.
    SoakTally::from_json(tally, "parts.none");
    // Reached only when nothing was thrown. ADD_FAILURE records the failure without throwing, so
    // the handler below is not entered by it.
    ADD_FAILURE() << "a tally whose runs are no number was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "parts.none.runs is \"many\", not a count from 0 to 1000000000");
  }
}

// A soak's summary of these runs, as the soak makes it: each group's tally
// names the soak, which has an id, a machine and a build of its own.
SoakSummary shard(const std::string& name, const std::vector<RunRecord>& runs) {
  SoakSummary summary;
  // One id for the four tallies and the origin. A fresh one is drawn on each call, so two shards
  // made of the same runs are still two soaks and may be merged.
  const std::string id = shr::tools::new_soak_id();
  summary.tally = SoakTally(id);
  summary.plain = SoakTally(id);
  summary.forced = SoakTally(id);
  summary.not_stopped = SoakTally(id);
  // Every run is added twice, to the tally of the whole soak and to the one of its group. This
  // keeps the rule that a merge checks: the runs and failures at the top are the sums of those in
  // the parts.
  for (const RunRecord& record : runs) {
    summary.tally.add(record);
    switch (shr::tools::group_of(record)) {
      case shr::tools::RunGroup::plain: summary.plain.add(record); break;
      case shr::tools::RunGroup::forced: summary.forced.add(record); break;
      case shr::tools::RunGroup::not_stopped: summary.not_stopped.add(record); break;
    }
  }
  // Mixed, since the records passed in may be plain, forced or some of each.
  summary.perturb = shr::tools::Perturb::mixed;
  // The same for every shard, so a test can tell a sum from a copy: two shards merged took 4 s.
  summary.seconds = 2;
  summary.seed = 7;
  summary.origin.soak_id = id;
  summary.origin.soak_ids = {id};
  // Machine and host are derived from the name, so shards of different names come from different
  // machines unless a test sets them otherwise.
  summary.origin.machines = {"boot-" + name};
  summary.origin.hosts = {"host-" + name};
  summary.origin.seeds = {7};
  summary.origin.check = "stream_hook_race";
  // These digests are of the same two texts in every shard, so any two shards count as one build.
  // A test about builds changes the digest in one of them.
  summary.origin.check_sha256 = shr::tools::sha256_hex("the check's bytes");
  summary.origin.target = "/v/vesk";
  summary.origin.target_sha256 = shr::tools::sha256_hex("the vesk's bytes");
  return summary;
}

// Writes to `name`.json and replaces a file already there, which the table tests rely on when they
// write one name again for each case. The stream is a temporary, destroyed at the end of its
// statement, so the file is complete before its path is returned.
fs::path write_json(const fs::path& dir, const std::string& name, const Json& summary) {
  const fs::path file = dir / (name + ".json");
  std::ofstream(file) << summary.dump();
  return file;
}

fs::path write_shard(const fs::path& dir, const std::string& name, const SoakSummary& summary) {
  return write_json(dir, name, shr::tools::summary_json(summary));
}

// Draws a new soak id on each call. To write one soak under two names, make the summary once and
// pass it to the overload above.
fs::path write_shard(const fs::path& dir, const std::string& name, const std::vector<RunRecord>& runs) {
  return write_shard(dir, name, shard(name, runs));
}

// The message of the refusal of a merge of `files`; "" when it merged.
std::string refusal(const std::vector<fs::path>& files) {
  // Only a refusal is turned into text. Any other exception leaves this function and fails the
  // test, so an unexpected error cannot pass for a refusal or for a merge.
  try {
    shr::tools::merge_soaks(files);
  } catch (const MergeRefused& refused) {
    return refused.what();
  }
  return "";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SoakMerge, AddsUpAndSaysWhereTheRunsWereMade) {
  const shr::common::TempDir dir;
  const auto a = write_shard(dir.path(), "a", {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, 2.5)});
  // The hook-check won at 2.5 ms in the first file and the stream at -1 ms here, which gives the
  // flip expected below as the midpoint: (-1 + 2.5) / 2 = 0.75.
  const auto b = write_shard(dir.path(), "b", {shard_run(1, "both", 4, 0.5), shard_run(2, "stream", 1, -1)});
  const SoakSummary merged = shr::tools::merge_soaks({a, b});
  EXPECT_EQ(merged.tally.runs(), 4);
  EXPECT_EQ(merged.tally.failed(), 1);
  // Three of the four runs were given an offset: 2.5, 0.5 and -1 ms. Only the first file's run 1
  // is plain.
  EXPECT_EQ(merged.forced.runs(), 3);
  EXPECT_EQ(merged.plain.runs(), 1);
  // The durations are added, 2 s and 2 s, even though the soaks may have run side by side.
  EXPECT_EQ(merged.seconds, 4);
  EXPECT_EQ(merged.origin.soaks, 2);
  EXPECT_EQ(merged.origin.hosts, (std::vector<std::string>{"host-a", "host-b"}));
  // Listener wins at -1, the hook-check at 2.5: the flip lies between.
  EXPECT_EQ(merged.flip_offset_ms, 0.75);
  // Seeds are listed once for each soak, repeats included: both shards have seed 7, so the line
  // reads "7, 7".
  const std::string text = shr::tools::summary_text(merged);
  EXPECT_TRUE(has(text, "merged: 2 soaks on 2 machines (hosts host-a, host-b), seeds 7, 7\n")) << text;
  // A merged summary merges again, with soaks it does not hold yet.
  const fs::path again = write_shard(dir.path(), "merged", merged);
  // A third soak with an id of its own, which the merged file does not list yet.
  const auto c = write_shard(dir.path(), "c", {shard_run(1, "stream", 3)});
  // The merged file brings its 4 runs and its 2 soaks, the new one adds one of each: 5 runs and 3
  // soaks, not 2 for the two files read.
  EXPECT_EQ(shr::tools::merge_soaks({again, c}).tally.runs(), 5);
  EXPECT_EQ(shr::tools::merge_soaks({again, c}).origin.soaks, 3);
}

TEST(SoakMerge, RefusesAnInputNamingTheFile) {
  const shr::common::TempDir dir;
  // A valid file goes first in each merge, so the refusal must name the second file, the one at
  // fault.
  const auto good = write_shard(dir.path(), "good", {shard_run(1, "stream", 3)});
  const auto not_json = dir.path() / "notes.txt";
  std::ofstream(not_json) << "soak: 3 runs";
  // A whole summary with just one key taken away, so that nothing else can be the reason for the
  // refusal.
  Json partless = Json::parse(std::ifstream(good));
  partless.erase("parts");
  const auto old = write_json(dir.path(), "old", partless);
  // Valid JSON with a valid summary inside, but wrapped in a list: parsing succeeds and the check
  // for an object has to refuse it.
  const auto list = write_json(dir.path(), "list", Json::array({Json::parse(std::ifstream(good))}));
  const auto fifo = dir.path() / "fifo.json";
  // Opening a FIFO to read blocks until a writer comes, and none does here. A merge that opened
  // its input without looking at its type first would hang; /dev/zero in the table likewise has no
  // end to read to.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path file;
    std::string message;
  } cases[] = {
      {not_json, not_json.string() + ": not a soak summary: not JSON"},
      {list, list.string() + ": not a soak summary: not a JSON object"},
      {old, old.string() + ": not a soak summary: parts missing"},
      {dir.path() / "gone.json", (dir.path() / "gone.json").string() + ": cannot be read: No such file or directory"},
      {fifo, fifo.string() + ": cannot be read: not a regular file (a FIFO)"},
      {"/dev/zero", "/dev/zero: cannot be read: not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // The whole line is compared, so the path, the reason and their order are all part of what a
    // user can rely on.
    EXPECT_EQ(refusal({good, c.file}), c.message);
  }
}

TEST(SoakMerge, RefusesASoakItHasAlready) {
  const shr::common::TempDir dir;
  // Kept as one summary and written twice below, so both files hold the same soak id. With the
  // overload that takes runs they would be two different soaks.
  const SoakSummary a = shard("a", {shard_run(1, "stream", 3)});
  const auto file = write_shard(dir.path(), "a", a);
  const auto copy = write_shard(dir.path(), "copy-of-a", a);
  const auto b = write_shard(dir.path(), "b", {shard_run(1, "stream", 3)});
  // A merged summary lists the ids of the soaks in it. The last case depends on that list: the
  // file of soak a comes after a merge that already holds it, and the message points to the merged
  // file.
  const auto ab = write_shard(dir.path(), "ab", shr::tools::merge_soaks({file, b}));
  const std::string id = a.origin.soak_id;
  const struct {
    const char* name;
    std::vector<fs::path> files;
    std::string message;
  } cases[] = {
      {"the same file twice", {file, file},
       file.string() + ": soak " + id + " is merged already, from " + file.string()},
      {"a copy", {file, copy}, copy.string() + ": soak " + id + " is merged already, from " + file.string()},
      {"in a merge of it", {ab, file}, file.string() + ": soak " + id + " is merged already, from " + ab.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message names the later file first and then the file that brought the soak in, so the
    // order of the inputs decides which is which.
    EXPECT_EQ(refusal(c.files), c.message);
  }
}

TEST(SoakMerge, TellsBuildsApartByContentNotByPath) {
  const shr::common::TempDir dir;
  const auto first = write_shard(dir.path(), "first", {shard_run(1, "stream", 3)});
  // Digests of the same texts that shard() uses, to spell out the messages for the first file's
  // build.
  const std::string check = shr::tools::sha256_hex("the check's bytes");
  const std::string vesk = shr::tools::sha256_hex("the vesk's bytes");
  const std::string other = shr::tools::sha256_hex("other bytes");
  const struct {
    const char* name;
    // Changes one thing in an otherwise matching second soak. An empty digest is written as null
    // in the JSON, and that counts as unknown, not as equal to another unknown one.
    std::function<void(SoakSummary&)> edit;
    std::string message;  // "" when it merges
  } cases[] = {
      {"the same build at another path",
       [](SoakSummary& s) {
         // Name and path both differ here while the digests stay as they were, and the merge goes
         // through: the content alone decides.
         s.origin.check = "stream_hook_race_copy";
         s.origin.target = "/elsewhere/vesk";
       },
       ""},
      {"another check at the same path", [&](SoakSummary& s) { s.origin.check_sha256 = other; },
       ": another check than the first file's: stream_hook_race of SHA-256 " + other +
           ", not stream_hook_race of SHA-256 " + check},
      {"another vesk at the same path", [&](SoakSummary& s) { s.origin.target_sha256 = other; },
       ": another vesk than the first file's: /v/vesk of SHA-256 " + other + ", not /v/vesk of SHA-256 " + vesk},
      {"a check that could not be read", [](SoakSummary& s) { s.origin.check_sha256.clear(); },
       ": its check's content is unknown (check_sha256 is null), so it cannot be told from another"},
      {"a vesk its check does not name", [](SoakSummary& s) { s.origin.target_sha256.clear(); },
       ": its vesk's content is unknown (target_sha256 is null), so it cannot be told from another"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that an edit does not carry over to the next, and with a new id,
    // so that it is not refused as a soak merged already.
    SoakSummary second = shard("second", {shard_run(1, "stream", 3)});
    c.edit(second);
    const auto file = write_shard(dir.path(), "second", second);
    // Each message in the table starts after the file's name, which is known only here. An empty
    // one stands for a merge that succeeds, so no name may be put before it.
    EXPECT_EQ(refusal({first, file}), c.message.empty() ? "" : file.string() + c.message);
  }
}

TEST(SoakMerge, CountsMachinesByBootIdNotByHostName) {
  const shr::common::TempDir dir;
  SoakSummary pod_a = shard("a", {shard_run(1, "stream", 3)});
  SoakSummary pod_b = shard("b", {shard_run(1, "stream", 3)});
  // Both soaks get the same boot id, as two containers on one node would report, while their host
  // names below stay different.
  pod_a.origin.machines = pod_b.origin.machines = {"6e1b0c1e-1d9f-4a4e-9d1e-0f1e2d3c4b5a"};
  pod_a.origin.hosts = {"soak-0-x7k2p"};
  pod_b.origin.hosts = {"soak-1-q9w3z"};
  const SoakSummary merged = shr::tools::merge_soaks(
      {write_shard(dir.path(), "a", pod_a), write_shard(dir.path(), "b", pod_b)});
  // One machine, though the text must still list both hosts: the number comes from the boot ids
  // and the names from the host list.
  EXPECT_EQ(merged.origin.machines.size(), 1u);
  const std::string text = shr::tools::summary_text(merged);
  EXPECT_TRUE(has(text, "merged: 2 soaks on 1 machine (hosts soak-0-x7k2p, soak-1-q9w3z), seeds 7, 7\n")) << text;
  EXPECT_EQ(shr::tools::summary_json(merged).at("machines"), Json::array({"6e1b0c1e-1d9f-4a4e-9d1e-0f1e2d3c4b5a"}));
}

// Each of these inputs once merged, and printed a false verdict or a garbled
// line; each must be refused, naming the file, the key and the value.
TEST(SoakMerge, RefusesWhatNoSoakWrites) {
  const shr::common::TempDir dir;
  // Two plain runs, one without a verdict; two forced, one delivered on both.
  const auto base = [] {
    // Each call gives a fresh summary with its own soak id. In its parts, "none" holds the plain
    // runs 1 and 3, "contend" the forced runs 2 and 4, and each has 2 runs with 1 failed. The
    // numbers in the expected messages, such as "its 2 runs" and "its 1 failed run", come from
    // here.
    return shr::tools::summary_json(shard("base", {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, 2.5),
                                                   shard_no_verdict(3, "info.json missing: /a"),
                                                   shard_run(4, "both", 4, 0.5)}));
  };
  // An unedited summary that holds real failures and goes first in each merge. A file that
  // cancelled them out, say with a failed count of -1, would change the verdict on these runs.
  const auto with_real_failure = write_json(dir.path(), "real", base());
  const struct {
    const char* name;
    // Breaks one rule at a time. Where an edit would break a second rule as well, it also adjusts
    // the related keys, so that the refusal is for the value named in `why`.
    std::function<void(Json&)> edit;
    std::string why;
  } cases[] = {
      {"a negative count that hides a real failure", [](Json& j) { j["parts"]["contend"]["failed"] = -1; },
       "parts.contend.failed is -1, not a count from 0 to 1000000000"},
      {"runs past any count", [](Json& j) { j["parts"]["contend"]["runs"] = 1e30; },
       "parts.contend.runs is 1e+30, not a count from 0 to 1000000000"},
      {"runs that overflow a sum", [](Json& j) { j["parts"]["contend"]["runs"] = 2147483647; },
       "parts.contend.runs is 2147483647, not a count from 0 to 1000000000"},
      {"a negative verdict count", [](Json& j) { j["parts"]["none"]["verdicts"]["stream"] = -3; },
       "parts.none.verdicts.stream is -3, not a count from 0 to 1000000000"},
      {"a fractional count", [](Json& j) { j["parts"]["none"]["runs"] = 2.5; },
       "parts.none.runs is 2.5, not a count from 0 to 1000000000"},
      {"500 failed of 200 runs",
       [](Json& j) {
         // The runs and the verdicts are raised together: 199 on the stream and 1 without a
         // verdict make 200. What is left wrong is the number of failed runs.
         j["parts"]["none"]["runs"] = 200;
         j["parts"]["none"]["verdicts"]["stream"] = 199;
         j["parts"]["none"]["failed"] = 500;
       },
       "parts.none.failed is 500, more than its 200 runs"},
      {"50 failed of 19 runs",
       [](Json& j) {
         // The same shape with smaller numbers: 18 on the stream and 1 without a verdict make 19
         // runs, fewer than the 50 said to have failed.
         j["parts"]["none"]["runs"] = 19;
         j["parts"]["none"]["verdicts"]["stream"] = 18;
         j["parts"]["none"]["failed"] = 50;
       },
       "parts.none.failed is 50, more than its 19 runs"},
      {"a verdict the check never gives", [](Json& j) { j["parts"]["none"]["verdicts"]["weird"] = 0; },
       "parts.none.verdicts holds \"weird\", which the check never gives"},
      {"verdicts that do not add up to the runs", [](Json& j) { j["parts"]["none"]["verdicts"]["stream"] = 5; },
       "parts.none.verdicts add up to 6, not to its 2 runs"},
      {"groups without a verdict that do not add up",
       [](Json& j) { j["parts"]["none"]["no_verdict"]["info.json missing"]["runs"] = 2; },
       "parts.none.no_verdict groups add up to 2 runs, not to its 1 run without a verdict"},
      {"an example run numbered 0",
       [](Json& j) { j["parts"]["none"]["no_verdict"]["info.json missing"]["example_run"] = 0; },
       "parts.none.no_verdict.info.json missing.example_run is 0, not a count from 1 to 1000000000"},
      {"an unknown failure kind", [](Json& j) { j["parts"]["contend"]["failure_kinds"]["melted"] = 0; },
       "parts.contend.failure_kinds holds \"melted\", which is no failure kind"},
      {"failure kinds that do not add up", [](Json& j) { j["parts"]["contend"]["failure_kinds"]["both"] = 0; },
       "parts.contend.failure_kinds add up to 0, not to its 1 failed run"},
      {"a kind no verdict allows",
       [](Json& j) {
         // The one failure is moved from one kind to another, so the kinds still add up to 1. It
         // is refused because "lost" needs a run delivered on neither path, and the verdicts count
         // none.
         j["parts"]["contend"]["failure_kinds"]["both"] = 0;
         j["parts"]["contend"]["failure_kinds"]["lost"] = 1;
       },
       "parts.contend.failure_kinds.lost is 1, more than its 0 runs delivered on neither"},
      {"an empty list of samples", [](Json& j) { j["parts"]["none"]["ms_samples"]["send"] = Json::array(); },
       "parts.none.ms_samples.send holds no sample"},
      {"more samples than runs", [](Json& j) { j["parts"]["none"]["ms_samples"]["send"] = {1, 2, 3}; },
       "parts.none.ms_samples.send holds 3 samples, more than its 2 runs"},
      {"a sample past any run", [](Json& j) { j["parts"]["none"]["ms_samples"]["send"][0] = 1e308; },
       "parts.none.ms_samples.send[0] is 1e+308, not a time from -3600000 to 3600000 ms"},
      {"more resumed runs than forced ones",
       [](Json& j) { j["parts"]["contend"]["resumed"].push_back({1.0, "stream"}); },
       "parts.contend.resumed holds 3 runs, more than its 2 forced runs"},
      {"a resumed run without a verdict", [](Json& j) { j["parts"]["contend"]["resumed"][0][1] = "none"; },
       "parts.contend.resumed[0] is [2.5,\"none\"], not an offset and the verdict of a forced run"},
      {"forced runs that were not all forced",
       [](Json& j) {
         // With only this line changed, the two resumed runs would also outnumber the one forced
         // run. Removing a resumed run in the next line leaves the mismatch between the forced
         // runs and all runs of the part.
         j["parts"]["contend"]["forced"] = 1;
         j["parts"]["contend"]["resumed"].erase(0);
       },
       "parts.contend.forced is 1, not its 2 runs: every run there was forced"},
      {"a plain run forced",
       [](Json& j) {
         // The mirror of the case above: in "contend" the forced runs must equal all runs, in
         // "none" they must be 0.
         j["parts"]["none"]["forced"] = 1;
       },
       "parts.none.forced is 1, not 0: the soak forces no plain run"},
      {"runs its parts do not count", [](Json& j) { j["runs"] = 5; }, "runs is 5, not the 4 runs its parts count"},
      {"failures its parts do not count", [](Json& j) { j["failed"] = 0; },
       "failed is 0, not the 2 failed runs its parts count"},
      {"leftover homes past any count", [](Json& j) { j["leftover_isolated_homes"] = 4294967295u; },
       "leftover_isolated_homes is 4294967295, not a count from 0 to 1000000000"},
      {"negative leftover processes", [](Json& j) { j["leftover_processes"] = -1; },
       "leftover_processes is -1, not a count from 0 to 1000000000"},
      {"negative seconds", [](Json& j) { j["seconds"] = -1e308; },
       "seconds is -1e+308, not a duration from 0 to 1000000000 s"},
      {"an offset past the bound", [](Json& j) { j["offset_ms"] = 1e308; },
       "offset_ms is 1e+308, not an offset from -1000 to 1000 ms"},
      {"a share above the whole", [](Json& j) { j["cpu_stalled_share"] = 7; },
       "cpu_stalled_share is 7, not a share from 0 to 1"},
      {"a signal that interrupts no soak", [](Json& j) { j["interrupted_by"] = "SIGKILL"; },
       "interrupted_by is \"SIGKILL\", not null, SIGINT, SIGTERM or SIGHUP"},
      {"no perturbation the soak knows", [](Json& j) { j["perturb"] = "sideways"; },
       "perturb is \"sideways\", not none, contend or mixed"},
      {"seeds of soaks it does not count", [](Json& j) { j["seeds"] = {1, 2}; },
       "seeds holds 2 seeds, not one for each of its 1 soak"},
      {"a negative seed", [](Json& j) { j["seeds"] = {-1}; },
       "seeds[0] is -1, not a seed from 0 to 18446744073709551615"},
      {"a soak id of no soak", [](Json& j) { j["soak_id"] = "x"; }, "soak_id is \"x\", not 32 hexadecimal digits"},
      {"a soak counted twice within",
       [](Json& j) {
         // Two soaks, two seeds and two ids agree in number, so the repeated id is what remains to
         // be refused. It is drawn at random on each call, hence SOAK_ID in the message in place
         // of a value.
         j["soaks"] = 2;
         j["seeds"] = {7, 7};
         j["soak_ids"] = {j["soak_id"], j["soak_id"]};
       },
       "soak_ids holds SOAK_ID twice"},
      {"no host", [](Json& j) { j["hosts"] = Json::array(); }, "hosts holds 0 names, not 1 to its 1 soak"},
      {"a content hash of no content", [](Json& j) { j["check_sha256"] = "abc"; },
       "check_sha256 is \"abc\", not null or 64 hexadecimal digits"},
      {"failures kept by another soak",
       [](Json& j) {
         // The braces make a list of one object. Its id is well formed, 32 hexadecimal digits, but
         // is not among the ids of this summary's soaks.
         j["kept_failures"] = {{{"soak", "0123456789abcdef0123456789abcdef"}, {"host", "h"}, {"directory", "/k"}}};
       },
       "kept_failures[0].soak is 0123456789abcdef0123456789abcdef, none of its soaks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh summary for each case, so one case's edit is not still there in the next.
    Json crafted = base();
    c.edit(crafted);
    std::string why = c.why;
    // Puts in the id that this summary drew, where a message has the placeholder; 7 is the length
    // of "SOAK_ID". Messages without it are left as they are.
    if (const auto at = why.find("SOAK_ID"); at != std::string::npos) {
      why.replace(at, 7, crafted.at("soak_id").get<std::string>());
    }
    const auto file = write_json(dir.path(), "crafted", crafted);
    // The good file comes first and merges alone, so a refusal that named it, or a reason for
    // another key, would fail the comparison.
    EXPECT_EQ(refusal({with_real_failure, file}), file.string() + ": not a soak summary: " + why);
  }
}

TEST(SoakMerge, RefusesSumsPastWhatAMergeHolds) {
  const shr::common::TempDir dir;
  // A soak of 600 million plain runs, each delivered on the stream: no
  // sample, no failure, but counts that two soaks add up past the bound.
  const auto huge = [](const std::string& name) {
    // Starts from a soak without runs and sets the counts in the JSON, as adding 600 million
    // records one by one would take far too long. The three counts have to agree, or the file
    // would be refused for its own contradiction before any sum is made.
    Json summary = shr::tools::summary_json(shard(name, {}));
    summary["runs"] = 600'000'000;
    summary["parts"]["none"]["runs"] = 600'000'000;
    summary["parts"]["none"]["verdicts"]["stream"] = 600'000'000;
    return summary;
  };
  const auto a = write_json(dir.path(), "a", huge("a"));
  const auto b = write_json(dir.path(), "b", huge("b"));
  // One such file is within the bound of 1000000000 and merges, so the refusal in the next line
  // can only come from the sum.
  EXPECT_EQ(shr::tools::merge_soaks({a}).tally.runs(), 600'000'000);
  // The second file is named, as the one that takes the total to 1200000000. Even two counts at
  // the bound add up to 2000000000, which still fits in a 32-bit int.
  EXPECT_EQ(refusal({a, b}), b.string() + ": more than a merge holds: 1200000000 runs in all, more than 1000000000");
}

// Leftovers of every soak count: one that assigned them would report those
// of one soak alone.
TEST(SoakMerge, LeftoversAddUp) {
  const shr::common::TempDir dir;
  // Neither list has its sum as its last or its largest value: 1 + 2 + 0 = 3 with the last 0, and
  // 0 + 3 + 1 = 4 with the last 1. A merge that kept the latest or the largest value would give
  // another number.
  const int homes[] = {1, 2, 0};
  const int processes[] = {0, 3, 1};
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    // The index is in the name of the shard and of its file, so the three files stay apart until
    // they are merged together.
    SoakSummary summary = shard("s" + std::to_string(i), {shard_run(1, "stream", 3)});
    summary.leftover_homes = homes[i];
    summary.leftover_processes = processes[i];
    files.push_back(write_shard(dir.path(), "s" + std::to_string(i), summary));
  }
  const SoakSummary merged = shr::tools::merge_soaks(files);
  EXPECT_EQ(merged.leftover_homes, 3);
  EXPECT_EQ(merged.leftover_processes, 4);
  EXPECT_TRUE(has(shr::tools::summary_text(merged), "leftover isolated homes: 3; leftover processes: 4\n"));
}

// Soaks at a fixed offset merge as aimed there only when every one was; the
// flip is computed from their forced runs as a single soak computes it.
TEST(SoakMerge, FixedOffsetsHoldOnlyWhenAllAgree) {
  const shr::common::TempDir dir;
  // Writes a soak aimed at `offset`, or one that learns its offset when there is none.
  const auto at = [&](const std::string& name, std::optional<double> offset) {
    const double at_ms = offset.value_or(0);
    // The two runs lie 1 ms to either side of the offset, the stream winning before it and the
    // hook-check after it. So every soak has a flip to estimate: aimed at 1 ms, its runs are at 0
    // and 2 ms. A learning soak's runs lie around 0.
    SoakSummary summary = shard(name, {shard_run(1, "stream", 3, at_ms - 1), shard_run(2, "hook-check", 3, at_ms + 1)});
    summary.perturb = shr::tools::Perturb::contend;
    summary.fixed_offset_ms = offset;
    return write_shard(dir.path(), name, summary);
  };
  // All files are written while this table is built, before the first merge, so each needs a name
  // of its own: a repeated one would replace a file that an earlier case still needs. In the last
  // case the first and third soaks agree and only the middle one differs, which a comparison of
  // neighbours at the ends would miss.
  const struct {
    const char* name;
    std::vector<fs::path> files;
    std::optional<double> fixed;
    std::string flip_line;
  } cases[] = {
      {"all at 1 ms", {at("a", 1), at("b", 1)}, 1.0,
       "flip offset: not sought: every forced run was aimed at 1 ms from the hook-check's start\n"},
      {"at 1 and at 2 ms", {at("c", 1), at("d", 2)}, std::nullopt, "flip offset: "},
      {"at 1 ms and learning", {at("e", 1), at("f", std::nullopt)}, std::nullopt, "flip offset: "},
      {"at 2 ms, at 1 ms, at 2 ms", {at("g", 2), at("h", 1), at("i", 2)}, std::nullopt, "flip offset: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SoakSummary merged = shr::tools::merge_soaks(c.files);
    EXPECT_EQ(merged.fixed_offset_ms, c.fixed);
    // A default Json is null, the form in which the summary says that no single offset held for
    // all.
    EXPECT_EQ(shr::tools::summary_json(merged).at("offset_ms"), c.fixed ? Json(*c.fixed) : Json());
    EXPECT_TRUE(merged.flip_offset_ms.has_value()) << "a single soak at a fixed offset computes its flip too";
    const std::string text = shr::tools::summary_text(merged);
    EXPECT_TRUE(has(text, c.flip_line)) << text;
    // "flip offset: " also begins the line for soaks aimed at one offset, so the check above
    // cannot tell the two apart. This one rules out the wording for a fixed offset.
    if (!c.fixed) {
      EXPECT_FALSE(has(text, "every forced run was aimed at")) << text;
    }
  }
}

// The paths of the keys of every object in `value`, lists' members as "[]".
void key_paths(const Json& value, const std::string& path, std::set<std::string>& paths) {
  // The outermost path is empty, so every path starts with a dot, as in ".parts.none.runs". The
  // key of an object or a list is recorded too, not just those of plain values.
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      paths.insert(path + "." + key);
      key_paths(member, path + "." + key, paths);
    }
  } else if (value.is_array()) {
    // Members share one "[]" with no index, so lists of different length give the same paths when
    // their members have the same keys. A merge of two soaks has two kept failures and still
    // matches one soak with one. An empty list adds nothing below its own key.
    for (const Json& member : value) key_paths(member, path + "[]", paths);
  }
}

// A soak as full as one gets: interrupted, a replay with a failure kept, a
// run without a verdict, forced runs, the machine's pressure known.
SoakSummary full_shard(const std::string& name, double stalled_share) {
  // Stream at -1 ms, both at 1.5, hook-check at 2, and one run without a verdict: 4 runs, 2 of
  // them failed. The offsets are the same in every shard, so the flip of two merged is that of
  // one.
  SoakSummary summary = shard(name, {shard_run(1, "stream", 3, -1), shard_run(2, "both", 4, 1.5),
                                     shard_no_verdict(3, "info.json missing: /" + name),
                                     shard_run(4, "hook-check", 5, 2)});
  summary.perturb = shr::tools::Perturb::contend;
  summary.fixed_offset_ms = 1.5;
  // As a soak at a fixed offset learns it, without aiming at it.
  summary.flip_offset_ms = shr::tools::estimate_flip(shr::tools::flip_outcomes(summary.forced));
  // Unequal durations, 3 s for "a" and 1 s for any other name, so that a mean weighed by time
  // differs from a plain one.
  summary.seconds = name == "a" ? 3 : 1;
  summary.interrupted_by = SIGTERM;
  summary.cpu_stalled_share = stalled_share;
  // The same replayed run in every shard, since soaks that replay different runs are refused. Its
  // kind is "both", which one of the two failures of each shard matches.
  summary.replay = shr::tools::ReplayOf{.run = 17,
                                        .file = "/k/run-17.json",
                                        .forcing = "resumed 1.5 ms after the hook-check started",
                                        .kind = shr::tools::FailureKind::both};
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "host-" + name, .directory = "/k/" + name}};
  // The seed is held twice, by the summary and by the list in its origin, and the two have to
  // agree.
  summary.seed = name == "a" ? 11 : 12;
  summary.origin.seeds = {summary.seed};
  return summary;
}

TEST(SoakMerge, KeepsEveryKeyASingleSoakWrites) {
  const shr::common::TempDir dir;
  const SoakSummary a = full_shard("a", 0.8);
  const SoakSummary b = full_shard("b", 0.4);
  const SoakSummary merged =
      shr::tools::merge_soaks({write_shard(dir.path(), "a", a), write_shard(dir.path(), "b", b)});
  const Json single = shr::tools::summary_json(a);
  const Json both = shr::tools::summary_json(merged);
  std::set<std::string> single_keys;
  std::set<std::string> merged_keys;
  key_paths(single, "", single_keys);
  key_paths(both, "", merged_keys);
  // Equal sets work in both directions: a key that the merge lost fails, and so does one that it
  // alone writes. This needs soaks with every optional part filled in, because a part that is
  // absent in both would go unnoticed.
  EXPECT_EQ(merged_keys, single_keys);

  EXPECT_EQ(both.at("interrupted_by"), "SIGTERM");
  EXPECT_EQ(both.at("offset_ms"), 1.5);
  EXPECT_EQ(both.at("flip_offset_ms"), single.at("flip_offset_ms"));
  // Without this line the one before it would also hold if both flips were null.
  EXPECT_NE(both.at("flip_offset_ms"), nullptr);
  // Each shard failed twice, in run 2 and in run 3, which makes 4. Of these only the two run 2
  // were delivered on both paths as the replayed failure was, which makes 2 of the same kind.
  EXPECT_EQ(both.at("replay"), Json({{"run", 17},
                                     {"file", "/k/run-17.json"},
                                     {"forcing", "resumed 1.5 ms after the hook-check started"},
                                     {"failure_kind", "both"},
                                     {"failed", 4},
                                     {"same_kind", 2}}));
  // Weighed by each soak's seconds: 0.8 for 3 s and 0.4 for 1 s.
  EXPECT_NEAR(both.at("cpu_stalled_share").get<double>(), 0.7, 1e-12);
  // In the order of the inputs, each still with the id and host of the soak that kept it, as the
  // directory alone does not say which machine to look on.
  EXPECT_EQ(both.at("kept_failures"),
            Json::array({{{"soak", a.origin.soak_id}, {"host", "host-a"}, {"directory", "/k/a"}},
                         {{"soak", b.origin.soak_id}, {"host", "host-b"}, {"directory", "/k/b"}}}));
  EXPECT_EQ(both.at("soak_ids"), Json::array({a.origin.soak_id, b.origin.soak_id}));
  EXPECT_TRUE(shr::tools::is_soak_id(both.at("soak_id").get<std::string>()));
  // The merged summary has an id of its own, while soak_ids above keeps those of its parts.
  EXPECT_NE(both.at("soak_id"), a.origin.soak_id);
  // Both soaks numbered the run without a verdict 3: the example names the
  // soak whose run it is.
  const Json& group = both.at("no_verdict").at("info.json missing");
  // The numbers are equal, so either example may be kept. Whichever it is, the text and the soak
  // id must belong to the same soak.
  EXPECT_EQ(group.at("example_soak"), group.at("example") == "info.json missing: /a" ? a.origin.soak_id
                                                                                      : b.origin.soak_id);
  EXPECT_EQ(single.at("no_verdict").at("info.json missing").at("example_soak"), a.origin.soak_id);

  const std::string text = shr::tools::summary_text(merged);
  // The counts in these lines are those of both shards: 4 failed of 8 runs, and 0.7 printed as 70
  // %. A soak is named by the first 8 digits of its id, taken from the group above because either
  // soak may be the example.
  for (const std::string& part : {
           std::string("interrupted by SIGTERM: runs it cut short are not counted\n"),
           std::string("replay of run 17 (resumed 1.5 ms after the hook-check started): failed 4 of 8, 2 of them "
                       "the same kind (delivered on both paths)\n"),
           std::string("e.g. run 3 of soak " + group.at("example_soak").get<std::string>().substr(0, 8) + ": "),
           std::string("failing runs' output and reports kept in /k/a on host-a, /k/b on host-b\n"),
           std::string("  the machine was saturated: some task waited for a CPU 70 % of the soak's time"),
       }) {
    EXPECT_TRUE(has(text, part)) << "missing: " << part << "in:\n" << text;
  }
}

// The flip line names the seed of every soak whose choices made the flip.
TEST(SoakMerge, TheFlipLineNamesEverySoaksSeed) {
  const shr::common::TempDir dir;
  std::vector<fs::path> files;
  // In neither rising nor falling order, so a merge that sorted the seeds, and did not keep the
  // order of its inputs, would print another line.
  for (const std::uint64_t seed : {3, 1, 2}) {
    // The stream wins at -1 ms and the hook-check at 2 ms in every soak, so there is a flip for
    // the line to report.
    SoakSummary summary = shard("s" + std::to_string(seed),
                                {shard_run(1, "stream", 3, -1), shard_run(2, "hook-check", 3, 2)});
    // Both places are set, because the seeds of a merged summary are a list with one entry for
    // each soak.
    summary.seed = seed;
    summary.origin.seeds = {seed};
    files.push_back(write_shard(dir.path(), "s" + std::to_string(seed), summary));
  }
  const std::string text = shr::tools::summary_text(shr::tools::merge_soaks(files));
  EXPECT_TRUE(has(text, "left it to the hook-check (seeds 3, 1, 2)\n")) << text;
}

TEST(SoakMerge, RefusesToMixReplaysOfDifferentRuns) {
  const shr::common::TempDir dir;
  const auto replaying = [&](const std::string& name, std::optional<int> run) {
    SoakSummary summary = shard(name, {shard_run(1, "stream", 3, 1)});
    if (run) {
      // File and forcing are the same in every replay made here, so the run number is all that
      // tells two of them apart. Without a run the summary stays that of a soak that replays
      // nothing.
      summary.replay = shr::tools::ReplayOf{.run = *run, .file = "/k/run.json", .forcing = "a plain run", .kind = {}};
    }
    return write_shard(dir.path(), name, summary);
  };
  const auto of_17 = replaying("a", 17);
  const auto also_17 = replaying("b", 17);
  const auto of_18 = replaying("c", 18);
  const auto plain = replaying("d", std::nullopt);
  // Two replays of run 17 from different soaks are what a merge of replays is for; the first file
  // then sets the replay that the others must match.
  EXPECT_EQ(refusal({of_17, also_17}), "");
  EXPECT_EQ(refusal({of_17, of_18}), of_18.string() +
                                         ": another replay than the first file's: a replay of run 18 (a plain run), "
                                         "not a replay of run 17 (a plain run)");
  // A soak without a replay does not fit in either: its runs were not forced the way run 17 was,
  // and would dilute the count of how often the replay failed.
  EXPECT_EQ(refusal({of_17, plain}),
            plain.string() + ": another replay than the first file's: no replay, not a replay of run 17 (a plain run)");
}

}  // namespace

namespace {

// Each distinct way of watching is named once, runs that lost events add
// up, and the watchers count as raised only where every soak's were.
TEST(SoakMerge, SaysHowEverySoakWatched) {
  const shr::common::TempDir dir;
  // The first and third soaks took the commands from the same source, and the first two bounded
  // their stops in the same way, so each of the two texts must shrink from three entries to two.
  const struct {
    const char* commands_from;
    bool raised;
    const char* bounded_by;
    int lost;
  } soaks[] = {{"the kernel's process events", true, "a guard at real-time priority", 1},
               {"/proc: the kernel's process events were not delivered here", true, "a guard at real-time priority", 0},
               {"the kernel's process events", false, "a guard at the copies' priority", 2}};
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    // Two forced runs and a plain one. The third soak says 2 of its runs lost events, which is as
    // many as its forced runs allow.
    SoakSummary summary = shard("w" + std::to_string(i), {shard_run(1, "stream", 3, 0.5), shard_run(2, "stream", 3, 1),
                                                          shard_run(3, "stream", 3)});
    summary.watching = {.commands_from = soaks[i].commands_from,
                        .offsets_from = shr::tools::kOffsetsFromLook,
                        .watchers_raised = soaks[i].raised,
                        .stops_bounded_by = soaks[i].bounded_by,
                        .runs_with_events_lost = soaks[i].lost};
    files.push_back(write_shard(dir.path(), "w" + std::to_string(i), summary));
  }
  const SoakSummary merged = shr::tools::merge_soaks(files);
  EXPECT_EQ(merged.watching.commands_from,
            "the kernel's process events; /proc: the kernel's process events were not delivered here");
  EXPECT_EQ(merged.watching.offsets_from, shr::tools::kOffsetsFromLook);
  // Two of three soaks raised their watchers, so the merged answer is false: it holds for all or
  // not at all.
  EXPECT_FALSE(merged.watching.watchers_raised);
  // Distinct texts are joined with a semicolon in the order in which they were first met.
  EXPECT_EQ(merged.watching.stops_bounded_by, "a guard at real-time priority; a guard at the copies' priority");
  // 1 + 0 + 2.
  EXPECT_EQ(merged.watching.runs_with_events_lost, 3);

  // One forced run, yet 2 said to have lost events. The file is merged alone, so the refusal comes
  // from the check of a single input and not from adding up.
  SoakSummary more_lost_than_forced = shard("x", {shard_run(1, "stream", 3, 0.5)});
  more_lost_than_forced.watching.runs_with_events_lost = 2;
  const fs::path bad = write_shard(dir.path(), "x", more_lost_than_forced);
  EXPECT_TRUE(has(refusal({bad}), "watching.runs_with_events_lost is 2, more than its 1 runs chosen for forcing"))
      << refusal({bad});
}

}  // namespace
