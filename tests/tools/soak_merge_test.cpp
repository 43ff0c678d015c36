// Soaks made anywhere, merged: a tally survives its JSON form whole, tallies
// merged count what one tally of all their runs counts, and a merge refuses,
// naming the file, an input that is no soak summary, comes from another check
// or vesk, or holds a soak it has already; how the soaks held and ordered
// their mailbox operations is said once for each way. Inputs may have been
// crafted: a table of such inputs, each of which once merged into a false
// verdict or a garbled line, must each be refused with a line naming the key
// and value.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "soak/content_hash.hpp"
#include "soak/soak_identity.hpp"
#include "soak/soak_merge.hpp"
#include "soak/soak_summary.hpp"
#include "soak/soak_tally.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using shr::tools::MergeRefused;
using shr::tools::RunRecord;
using shr::tools::ScheduleRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

// A scheduled run in which the listener and the hook-check met at the
// mailbox while the message was there, `holds_ran_out` of its holds having
// run out.
ScheduleRecord met_at_mailbox(int holds_ran_out = 0) {
  ScheduleRecord schedule;
  schedule.send_started_ms = 500;
  schedule.message_there_ms = 510;
  schedule.hook_check_arrived_ms = 550;
  schedule.met = true;
  schedule.holds_ran_out = holds_ran_out;
  return schedule;
}

// Why a run never staged the race when its hook-check never reached the mailbox.
constexpr const char* kNoHookCheckOperation = "the hook-check made no mailbox operation";

// A scheduled run in which the consumers never met: the hook-check made no
// mailbox operation, or, given `because`, the scheduler never ran for it.
ScheduleRecord never_met(const std::string& because = {}) {
  ScheduleRecord schedule;
  schedule.send_started_ms = 500;
  schedule.message_there_ms = 510;
  schedule.not_scheduled_because = because;
  return schedule;
}

RunRecord shard_run(int index, const char* verdict, double send_ms,
                    std::optional<ScheduleRecord> scheduled = std::nullopt) {
  const bool failed = verdict == std::string("both");
  return RunRecord{.index = index,
                   .failed = failed,
                   .verdict = std::string(verdict),
                   .ms = {{"send", send_ms}},
                   .failure = failed ? "exactly-once invariant violated" : "",
                   .scheduled = std::move(scheduled)};
}

RunRecord shard_no_verdict(int index, const std::string& failure) {
  return RunRecord{.index = index, .failed = true, .verdict = std::nullopt, .ms = {}, .failure = failure,
                   .scheduled = std::nullopt};
}

// Adds the records in the order given, which is also the order of the samples a test reads back.
// The tally is made without a soak id, unlike those in shard().
SoakTally shard_tally(const std::vector<RunRecord>& records) {
  SoakTally tally;
  for (const RunRecord& record : records) tally.add(record);
  return tally;
}

TEST(SoakTallyMerge, MergedTalliesCountWhatOneTallyOfAllTheRunsCounts) {
  const std::vector<RunRecord> first = {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, met_at_mailbox(1)),
                                        shard_no_verdict(3, "info.json missing: /a"),
                                        shard_run(5, "stream", 2, never_met())};
  const std::vector<RunRecord> second = {shard_run(1, "both", 4, met_at_mailbox(2)),
                                         shard_no_verdict(2, "info.json missing: /b"),
                                         shard_no_verdict(4, "send did not exit within 3 s"),
                                         shard_run(5, "stream", 6, never_met()),
                                         shard_run(6, "hook-check", 1, never_met("the copy ended before the send"))};
  std::vector<RunRecord> all = first;
  all.insert(all.end(), second.begin(), second.end());

  // Through the JSON form, as a merge reads it.
  SoakTally merged = SoakTally::from_json(shard_tally(first).to_json());
  merged.merge(SoakTally::from_json(shard_tally(second).to_json()));
  const SoakTally one = shard_tally(all);
  Json expected = one.to_json();
  // Run numbers are each soak's own: of the two examples of a group, the
  // one with the lower number is kept.
  expected["no_verdict"]["info.json missing"]["example_run"] = 2;
  expected["no_verdict"]["info.json missing"]["example"] = "info.json missing: /b";
  EXPECT_EQ(merged.to_json(), expected);
  EXPECT_EQ(merged.runs(), 9);
  EXPECT_EQ(merged.failed(), 4);
  EXPECT_EQ(merged.ms_samples().at("send"), (std::vector<double>{3, 9, 2, 4, 6, 1}));
  EXPECT_EQ(merged.forced(), 2);
  EXPECT_EQ(merged.holds_ran_out(), 3);
  EXPECT_EQ(merged.not_staged(),
            (std::map<std::string, int>{{kNoHookCheckOperation, 2}, {"the copy ended before the send", 1}}));
}

TEST(SoakTallyMerge, FromJsonRefusesWhatIsNoTally) {
  // Two scheduled runs: one staged the race, with a hold that ran out; the
  // other never did.
  const Json tally = shard_tally({shard_run(1, "stream", 3, met_at_mailbox(1)),
                                  shard_run(2, "hook-check", 3, never_met())})
                         .to_json();
  ASSERT_NO_THROW(SoakTally::from_json(tally, "parts.contend"));
  const struct {
    const char* name;
    std::function<void(Json&)> edit;
    std::string message;
  } cases[] = {
      {"no tally at all", [](Json& t) { t = Json::array(); }, "parts.contend is [], not an object"},
      {"runs that are no number", [](Json& t) { t["runs"] = "many"; },
       "parts.contend.runs is \"many\", not a count from 0 to 1000000000"},
      {"no forced count", [](Json& t) { t.erase("forced"); }, "parts.contend.forced missing"},
      {"no count of holds that ran out", [](Json& t) { t.erase("holds_ran_out"); },
       "parts.contend.holds_ran_out missing"},
      {"no reasons the race was not staged", [](Json& t) { t.erase("not_staged"); },
       "parts.contend.not_staged missing"},
      {"more forced runs than runs", [](Json& t) { t["forced"] = 3; },
       "parts.contend.forced is 3, more than its 2 runs"},
      {"a negative count of holds", [](Json& t) { t["holds_ran_out"] = -1; },
       "parts.contend.holds_ran_out is -1, not a count from 0 to 1000000000"},
      {"reasons that are no object", [](Json& t) { t["not_staged"] = Json::array(); },
       "parts.contend.not_staged is [], not an object"},
      {"a reason counted by no number", [](Json& t) { t["not_staged"][kNoHookCheckOperation] = "one"; },
       std::string("parts.contend.not_staged.") + kNoHookCheckOperation +
           " is \"one\", not a count from 0 to 1000000000"},
      {"more runs not staged than runs not forced", [](Json& t) { t["not_staged"][kNoHookCheckOperation] = 2; },
       "parts.contend.not_staged add up to 2, more than its 1 run not forced"},
      {"runs not staged beside runs all forced", [](Json& t) { t["forced"] = 2; },
       "parts.contend.not_staged add up to 1, more than its 0 runs not forced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json crafted = tally;
    c.edit(crafted);
    try {
      SoakTally::from_json(crafted, "parts.contend");
      ADD_FAILURE() << "a tally that no soak writes was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// How a soak that may force runs holds and orders their mailbox operations.
constexpr const char* kHeldBySeccomp = "the kernel's seccomp notifications";

// A soak's summary of these runs, as the soak makes it: each group's tally
// names the soak, which has an id, a machine and a build of its own.
SoakSummary shard(const std::string& name, const std::vector<RunRecord>& runs) {
  const std::string id = shr::tools::new_soak_id();
  SoakSummary summary = shr::tools::empty_summary(id);
  for (const RunRecord& record : runs) shr::tools::count_run(summary, record);
  summary.perturb = shr::tools::Perturb::mixed;
  summary.scheduling = {.held_by = kHeldBySeccomp,
                        .schedule = "looks-first",
                        .max_preemptions = 0,
                        .schedules_total = std::nullopt,
                        .schedules_run = 0};
  summary.seconds = 2;
  summary.seed = 7;
  summary.origin.soak_id = id;
  summary.origin.soak_ids = {id};
  summary.origin.machines = {"boot-" + name};
  summary.origin.hosts = {"host-" + name};
  summary.origin.seeds = {7};
  summary.origin.check = "stream_hook_race";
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
  const auto a =
      write_shard(dir.path(), "a", {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, met_at_mailbox(1))});
  const auto b = write_shard(dir.path(), "b", {shard_run(1, "both", 4, met_at_mailbox(2)),
                                               shard_run(2, "stream", 1, met_at_mailbox()),
                                               shard_run(3, "stream", 2, never_met())});
  const SoakSummary merged = shr::tools::merge_soaks({a, b});
  EXPECT_EQ(merged.tally.runs(), 5);
  EXPECT_EQ(merged.tally.failed(), 1);
  EXPECT_EQ(merged.forced.runs(), 3);
  EXPECT_EQ(merged.plain.runs(), 1);
  EXPECT_EQ(merged.not_staged.runs(), 1);
  EXPECT_EQ(merged.forced.holds_ran_out(), 3);
  EXPECT_EQ(merged.not_staged.not_staged(), (std::map<std::string, int>{{kNoHookCheckOperation, 1}}));
  EXPECT_EQ(merged.tally.forced(), 3);
  EXPECT_EQ(merged.seconds, 4);
  EXPECT_EQ(merged.origin.soaks, 2);
  EXPECT_EQ(merged.origin.hosts, (std::vector<std::string>{"host-a", "host-b"}));
  const std::string text = shr::tools::summary_text(merged);
  for (const std::string& part : {
           std::string("merged: 2 soaks on 2 machines (hosts host-a, host-b), seeds 7, 7\n"),
           std::string("race staged in 3 of 4 scheduled runs: both consumers at the mailbox while the message was "
                       "there (looks-first)\n"),
           std::string("scheduled runs in which the consumers never met: 1, ") + kNoHookCheckOperation + "\n",
           std::string("; 3 ran out (each waited its bound"),
       }) {
    EXPECT_TRUE(has(text, part)) << "missing: " << part << "in:\n" << text;
  }
  // A merged summary merges again, with soaks it does not hold yet.
  const fs::path again = write_shard(dir.path(), "merged", merged);
  const auto c = write_shard(dir.path(), "c", {shard_run(1, "stream", 3, never_met())});
  const SoakSummary twice = shr::tools::merge_soaks({again, c});
  EXPECT_EQ(twice.tally.runs(), 6);
  EXPECT_EQ(twice.origin.soaks, 3);
  EXPECT_EQ(twice.forced.holds_ran_out(), 3);
  EXPECT_EQ(twice.not_staged.not_staged(), (std::map<std::string, int>{{kNoHookCheckOperation, 2}}));
  EXPECT_EQ(twice.scheduling.held_by, kHeldBySeccomp);
}

TEST(SoakMerge, RefusesAnInputNamingTheFile) {
  const shr::common::TempDir dir;
  const auto good = write_shard(dir.path(), "good", {shard_run(1, "stream", 3)});
  const auto not_json = dir.path() / "notes.txt";
  std::ofstream(not_json) << "soak: 3 runs";
  Json partless = Json::parse(std::ifstream(good));
  partless.erase("parts");
  const auto old = write_json(dir.path(), "old", partless);
  Json unscheduled = Json::parse(std::ifstream(good));
  unscheduled.erase("scheduling");
  const auto before_scheduling = write_json(dir.path(), "before-scheduling", unscheduled);
  const auto list = write_json(dir.path(), "list", Json::array({Json::parse(std::ifstream(good))}));
  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path file;
    std::string message;
  } cases[] = {
      {not_json, not_json.string() + ": not a soak summary: not JSON"},
      {list, list.string() + ": not a soak summary: not a JSON object"},
      {old, old.string() + ": not a soak summary: parts missing"},
      {before_scheduling, before_scheduling.string() + ": not a soak summary: scheduling missing"},
      {dir.path() / "gone.json", (dir.path() / "gone.json").string() + ": cannot be read: No such file or directory"},
      {fifo, fifo.string() + ": cannot be read: not a regular file (a FIFO)"},
      {"/dev/zero", "/dev/zero: cannot be read: not a regular file (a character device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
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
  // Two plain runs, one without a verdict; two forced, one delivered on
  // both; two that never staged the race, for two reasons.
  const auto base = [] {
    return shr::tools::summary_json(
        shard("base", {shard_run(1, "stream", 3), shard_run(2, "hook-check", 9, met_at_mailbox(1)),
                       shard_no_verdict(3, "info.json missing: /a"), shard_run(4, "both", 4, met_at_mailbox()),
                       shard_run(5, "stream", 2, never_met()),
                       shard_run(6, "hook-check", 2, never_met("the copy ended before the send"))}));
  };
  const auto with_real_failure = write_json(dir.path(), "real", base());
  const struct {
    const char* name;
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
         j["parts"]["none"]["runs"] = 200;
         j["parts"]["none"]["verdicts"]["stream"] = 199;
         j["parts"]["none"]["failed"] = 500;
       },
       "parts.none.failed is 500, more than its 200 runs"},
      {"50 failed of 19 runs",
       [](Json& j) {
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
      {"a negative count of holds that ran out", [](Json& j) { j["parts"]["contend"]["holds_ran_out"] = -1; },
       "parts.contend.holds_ran_out is -1, not a count from 0 to 1000000000"},
      {"forced runs that were not all forced", [](Json& j) { j["parts"]["contend"]["forced"] = 1; },
       "parts.contend.forced is 1, not its 2 runs: every run there was forced"},
      {"a forced run that never staged the race",
       [](Json& j) { j["parts"]["contend"]["not_staged"][kNoHookCheckOperation] = 1; },
       "parts.contend.not_staged add up to 1, more than its 0 runs not forced"},
      {"a plain run forced", [](Json& j) { j["parts"]["none"]["forced"] = 1; },
       "parts.none.forced is 1, not 0: the soak forces no plain run"},
      {"a plain run scheduled", [](Json& j) { j["parts"]["none"]["not_staged"]["the send was not seen"] = 1; },
       "parts.none.not_staged add up to 1, not 0: plain runs are never scheduled"},
      {"a run that never staged the race, forced",
       [](Json& j) {
         j["parts"]["not_staged"]["forced"] = 1;
         j["parts"]["not_staged"]["not_staged"].erase(kNoHookCheckOperation);
       },
       "parts.not_staged.forced is 1, not 0: no run there was forced"},
      {"a run that never staged the race without a reason",
       [](Json& j) { j["parts"]["not_staged"]["not_staged"].erase(kNoHookCheckOperation); },
       "parts.not_staged.not_staged add up to 1, not to its 2 runs"},
      {"more reasons than runs that never staged the race",
       [](Json& j) { j["parts"]["not_staged"]["not_staged"][kNoHookCheckOperation] = 2; },
       "parts.not_staged.not_staged add up to 3, more than its 2 runs not forced"},
      {"runs its parts do not count", [](Json& j) { j["runs"] = 5; }, "runs is 5, not 6 as its parts count"},
      {"failures its parts do not count", [](Json& j) { j["failed"] = 0; }, "failed is 0, not 2 as its parts count"},
      {"leftover homes past any count", [](Json& j) { j["leftover_isolated_homes"] = 4294967295u; },
       "leftover_isolated_homes is 4294967295, not a count from 0 to 1000000000"},
      {"negative leftover processes", [](Json& j) { j["leftover_processes"] = -1; },
       "leftover_processes is -1, not a count from 0 to 1000000000"},
      {"negative seconds", [](Json& j) { j["seconds"] = -1e308; },
       "seconds is -1e+308, not a duration from 0 to 1000000000 s"},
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
         j["kept_failures"] = {{{"soak", "0123456789abcdef0123456789abcdef"}, {"host", "h"}, {"directory", "/k"}}};
       },
       "kept_failures[0].soak is 0123456789abcdef0123456789abcdef, none of its soaks"},
      {"a scheduling that is no object", [](Json& j) { j["scheduling"] = "seccomp"; },
       "scheduling is \"seccomp\", not an object"},
      {"a holder that is no text", [](Json& j) { j["scheduling"]["held_by"] = 7; },
       "scheduling.held_by is 7, not a text"},
      {"a holder longer than any reason", [](Json& j) { j["scheduling"]["held_by"] = std::string(1025, 'x'); },
       "scheduling.held_by is 1025 bytes long, not a reason"},
      {"a schedule longer than any reason", [](Json& j) { j["scheduling"]["schedule"] = std::string(4096, 'x'); },
       "scheduling.schedule is 4096 bytes long, not a reason"},
      {"no schedule", [](Json& j) { j["scheduling"].erase("schedule"); }, "scheduling.schedule missing"},
      {"a negative preemption bound", [](Json& j) { j["scheduling"]["max_preemptions"] = -1; },
       "scheduling.max_preemptions is -1, not a count from 0 to 1000000000"},
      {"a count of all schedules that is no count", [](Json& j) { j["scheduling"]["schedules_total"] = "all"; },
       "scheduling.schedules_total is \"all\", not a count from 0 to 1000000000"},
      {"a fractional count of schedules run", [](Json& j) { j["scheduling"]["schedules_run"] = 1.5; },
       "scheduling.schedules_run is 1.5, not a count from 0 to 1000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json crafted = base();
    c.edit(crafted);
    std::string why = c.why;
    if (const auto at = why.find("SOAK_ID"); at != std::string::npos) {
      why.replace(at, 7, crafted.at("soak_id").get<std::string>());
    }
    const auto file = write_json(dir.path(), "crafted", crafted);
    EXPECT_EQ(refusal({with_real_failure, file}), file.string() + ": not a soak summary: " + why);
  }
}

// What a red team handed the merge: a failing soak edited to look green,
// tables that disagree with the parts they are drawn from, and files built
// to exhaust the reader. Each must be refused in one line naming the file,
// the key and both values (or the bound), never merged, never a crash.
TEST(SoakMerge, RefusesASummaryEditedToPassOrBuiltToExhaustTheReader) {
  const shr::common::TempDir dir;
  // Four forced runs delivered on both; a plain run delivered on the stream.
  const Json failing = shr::tools::summary_json(
      shard("failing", {shard_run(1, "stream", 3), shard_run(2, "both", 4, met_at_mailbox()),
                        shard_run(3, "both", 4, met_at_mailbox()), shard_run(4, "both", 5, met_at_mailbox()),
                        shard_run(5, "both", 6, met_at_mailbox())}));
  const auto good = write_shard(dir.path(), "good", {shard_run(1, "stream", 3)});
  ASSERT_EQ(refusal({good, write_json(dir.path(), "as-written", failing)}), "");
  const auto zero_failures = [](Json& j) {
    for (Json* at : {&j, &j["parts"]["contend"], &j["by_perturbation"]["contend"]}) {
      (*at)["failed"] = 0;
      (*at)["failure_kinds"]["both"] = 0;
    }
  };
  const struct {
    const char* name;
    std::function<void(Json&)> edit;
    std::string why;
  } cases[] = {
      {"failures zeroed while the verdicts count 4 on both", zero_failures,
       "parts.contend.failure_kinds.both is 0, not its 4 runs delivered on both: every such run fails"},
      {"a verdict turned into neither, failed left at 0",
       [](Json& j) {
         for (Json* at : {&j, &j["parts"]["none"], &j["by_perturbation"]["none"]}) {
           (*at)["verdicts"]["stream"] = 0;
           (*at)["verdicts"]["neither"] = 1;
         }
       },
       "parts.none.failure_kinds.lost is 0, not its 1 run delivered on neither: every such run fails"},
      {"a verdict turned into none, failed left at 0",
       [](Json& j) {
         j["parts"]["none"]["verdicts"]["stream"] = 0;
         j["parts"]["none"]["verdicts"]["none"] = 1;
         j["parts"]["none"]["no_verdict"]["x"] = {
             {"runs", 1}, {"example_run", 1}, {"example", "x"}, {"example_soak", j["soak_id"]}};
       },
       "parts.none.failure_kinds.no_verdict is 0, not its 1 run without a verdict: every such run fails"},
      {"the top-level verdicts edited", [](Json& j) { j["verdicts"]["both"] = 0; j["verdicts"]["stream"] = 5; },
       "verdicts.both is 0, not 4 as its parts count"},
      {"the top-level failure kinds edited",
       [](Json& j) { j["failure_kinds"]["both"] = 0; j["failure_kinds"]["lost"] = 4; },
       "failure_kinds.both is 0, not 4 as its parts count"},
      {"a group's table edited", [](Json& j) { j["by_perturbation"]["contend"]["failed"] = 0; },
       "by_perturbation.contend.failed is 0, not 4 as its parts count"},
      {"the staged count edited", [](Json& j) { j["staged"] = 40; }, "staged is 40, not 4 as its parts count"},
      {"a phase's samples edited", [](Json& j) { j["phases_ms"]["send"]["samples"] = 5000; },
       "phases_ms.send.samples is 5000, not 5 as its parts count"},
      {"a phase its parts never sampled", [](Json& j) { j["phases_ms"]["warp"] = j["phases_ms"]["send"]; },
       "phases_ms holds \"warp\", which its parts do not count"},
      {"a verdict table dropped", [](Json& j) { j.erase("verdicts"); }, "verdicts missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json crafted = failing;
    c.edit(crafted);
    const auto file = write_json(dir.path(), "crafted", crafted);
    EXPECT_EQ(refusal({good, file}), file.string() + ": not a soak summary: " + c.why);
  }

  // Nested 100,000 deep (200 KB), once a crash of the merge.
  const fs::path deep = dir.path() / "deep.json";
  std::ofstream(deep) << R"({"parts": )" << std::string(100'000, '[') << std::string(100'000, ']') << "}";
  // Past the bound, without the disk holding it: a sparse file.
  const fs::path huge = dir.path() / "huge.json";
  std::ofstream(huge) << "{";
  fs::resize_file(huge, (64u << 20) + 1);
  const struct {
    fs::path file;
    std::string message;
  } files[] = {
      {deep, deep.string() + ": not a soak summary: nested deeper than 64 levels"},
      {huge, huge.string() + ": cannot be read: 67108865 bytes, more than the 67108864 bytes it may hold"},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(refusal({good, c.file}), c.message);
  }
}

// The deepest JSON a reader takes is 64 levels: at the bound it reads on,
// one past it refuses.
TEST(SoakMerge, ReadsJsonToTheDepthBoundAndNoDeeper) {
  const shr::common::TempDir dir;
  for (const int depth : {64, 65}) {
    SCOPED_TRACE(depth);
    const fs::path file = dir.path() / ("depth-" + std::to_string(depth) + ".json");
    // The summary object itself is the first level.
    std::ofstream(file) << R"({"parts": )" << std::string(depth - 1, '[') << std::string(depth - 1, ']') << "}";
    EXPECT_EQ(refusal({file}), file.string() + ": not a soak summary: " +
                                   (depth == 64 ? "parts is " + std::string(40, '[') + "..., not an object"
                                                : "nested deeper than 64 levels"));
  }
}

// A soak of many runs still merges: every sample of 20,000 runs, as a real
// soak's summary holds them (some 120 bytes a run), lies far within the
// bound.
TEST(SoakMerge, MergesTheSamplesOfManyRuns) {
  const shr::common::TempDir dir;
  std::vector<RunRecord> runs;
  for (int i = 1; i <= 20'000; ++i) {
    RunRecord run = shard_run(i, i % 2 == 0 ? "stream" : "hook-check", 1000.0 / i);
    for (const char* phase : {"session_id", "hook_check", "delivery_poll", "shutdown", "delivery_latency"}) {
      run.ms[phase] = 3.0 + 1.0 / i;
    }
    runs.push_back(std::move(run));
  }
  const auto file = write_shard(dir.path(), "many", runs);
  EXPECT_LT(fs::file_size(file), std::uintmax_t{64} << 20);
  EXPECT_EQ(shr::tools::merge_soaks({file}).tally.ms_samples().at("send").size(), 20'000u);
}

// A vesk script's hash is the same whatever program stands behind it: the
// build the user named tells them apart.
TEST(SoakMerge, RefusesSoaksOfTargetsNamedApart) {
  const shr::common::TempDir dir;
  const auto named = [&](const std::string& name, std::optional<std::string> id) {
    SoakSummary summary = shard(name, {shard_run(1, "stream", 3)});
    summary.origin.target_kind = shr::tools::TargetKind::script;
    summary.origin.target_id = std::move(id);
    return write_shard(dir.path(), name, summary);
  };
  const auto node18 = named("a", "node 18");
  const auto also18 = named("b", "node 18");
  const auto node20 = named("c", "node 20");
  const auto unnamed = named("d", std::nullopt);
  EXPECT_EQ(refusal({node18, also18}), "");
  EXPECT_EQ(refusal({node18, node20}),
            node20.string() + ": another target than " + node18.string() + "'s: target id node 20, not node 18");
  EXPECT_EQ(refusal({node18, unnamed}),
            unnamed.string() + ": another target than " + node18.string() + "'s: target id none, not node 18");
  EXPECT_EQ(refusal({unnamed, node20}),
            node20.string() + ": another target than " + unnamed.string() + "'s: target id node 20, not none");
  const SoakSummary merged = shr::tools::merge_soaks({node18, also18});
  EXPECT_EQ(merged.origin.target_id, "node 18");
  EXPECT_EQ(shr::tools::summary_json(merged).at("target_sha256_covers"), "script");
}

TEST(SoakMerge, RefusesSumsPastWhatAMergeHolds) {
  const shr::common::TempDir dir;
  // A soak of 600 million plain runs, each delivered on the stream: no
  // sample, no failure, but counts that two soaks add up past the bound.
  const auto huge = [](const std::string& name) {
    SoakSummary summary = shard(name, {});
    Json plain = summary.plain.to_json();
    plain["runs"] = 600'000'000;
    plain["verdicts"]["stream"] = 600'000'000;
    summary.plain = SoakTally::from_json(plain);
    summary.tally = summary.plain;
    return shr::tools::summary_json(summary);
  };
  const auto a = write_json(dir.path(), "a", huge("a"));
  const auto b = write_json(dir.path(), "b", huge("b"));
  EXPECT_EQ(shr::tools::merge_soaks({a}).tally.runs(), 600'000'000);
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

// What a replay of a kept forced run says the soak did to it.
constexpr const char* kReplayedForcing =
    "the listener and the hook-check met at the mailbox: 12 operations in the order of exhaustive (seed 7, run 3), "
    "4 choices, 0 holds ran out";

// A soak as full as one gets: interrupted, a replay with a failure kept, a
// run without a verdict, forced runs with holds that ran out, a run that
// never staged the race, every schedule within the bound counted, the
// machine's pressure known.
SoakSummary full_shard(const std::string& name, double stalled_share) {
  SoakSummary summary =
      shard(name, {shard_run(1, "stream", 3, met_at_mailbox()), shard_run(2, "both", 4, met_at_mailbox(1)),
                   shard_no_verdict(3, "info.json missing: /" + name), shard_run(4, "hook-check", 5, met_at_mailbox(2)),
                   shard_run(5, "stream", 2, never_met())});
  summary.perturb = shr::tools::Perturb::contend;
  // Its four scheduled runs ran every order within one preemption.
  summary.scheduling = {.held_by = kHeldBySeccomp,
                        .schedule = "exhaustive",
                        .max_preemptions = 1,
                        .schedules_total = 4,
                        .schedules_run = 4};
  summary.seconds = name == "a" ? 3 : 1;
  summary.interrupted_by = SIGTERM;
  summary.cpu_stalled_share = stalled_share;
  summary.replay = shr::tools::ReplayOf{.run = 17,
                                        .file = "/k/run-17.json",
                                        .forcing = kReplayedForcing,
                                        .kind = shr::tools::FailureKind::both,
                                        .deciding_pair = std::nullopt,
                                        .deciding_choice = {}, .environment_differs = std::nullopt};
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "host-" + name, .directory = "/k/" + name, .first_run = 3}};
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
  EXPECT_EQ(merged_keys, single_keys);

  EXPECT_EQ(both.at("interrupted_by"), "SIGTERM");
  EXPECT_EQ(both.at("staged"), 6);
  EXPECT_EQ(both.at("by_perturbation").at("contend").at("holds_ran_out"), 6);
  EXPECT_EQ(both.at("by_perturbation").at("not_staged").at("reasons"), Json({{kNoHookCheckOperation, 2}}));
  // Two searches of 4 schedules each are no one search of 4.
  EXPECT_EQ(both.at("scheduling"), Json({{"held_by", kHeldBySeccomp},
                                         {"schedule", "exhaustive"},
                                         {"max_preemptions", 1},
                                         {"schedules_total", nullptr},
                                         {"schedules_run", 8}, {"notifications", 0}}));
  EXPECT_EQ(both.at("replay"), Json({{"run", 17},
                                     {"file", "/k/run-17.json"},
                                     {"forcing", kReplayedForcing},
                                     {"failure_kind", "both"},
                                     {"failed", 4},
                                     {"same_kind", 2}, {"deciding_pair", nullptr}, {"deciding_choice", nullptr}, {"environment_differs", nullptr}}));
  // Weighed by each soak's seconds: 0.8 for 3 s and 0.4 for 1 s.
  EXPECT_NEAR(both.at("cpu_stalled_share").get<double>(), 0.7, 1e-12);
  EXPECT_EQ(both.at("kept_failures"),
            Json::array({{{"soak", a.origin.soak_id}, {"host", "host-a"}, {"directory", "/k/a"}, {"first_run", 3}},
                         {{"soak", b.origin.soak_id}, {"host", "host-b"}, {"directory", "/k/b"}, {"first_run", 3}}}));
  EXPECT_EQ(both.at("soak_ids"), Json::array({a.origin.soak_id, b.origin.soak_id}));
  EXPECT_TRUE(shr::tools::is_soak_id(both.at("soak_id").get<std::string>()));
  EXPECT_NE(both.at("soak_id"), a.origin.soak_id);
  // Both soaks numbered the run without a verdict 3: the example names the
  // soak whose run it is.
  const Json& group = both.at("no_verdict").at("info.json missing");
  EXPECT_EQ(group.at("example_soak"), group.at("example") == "info.json missing: /a" ? a.origin.soak_id
                                                                                      : b.origin.soak_id);
  EXPECT_EQ(single.at("no_verdict").at("info.json missing").at("example_soak"), a.origin.soak_id);

  const std::string text = shr::tools::summary_text(merged);
  for (const std::string& part : {
           std::string("interrupted by SIGTERM: runs it cut short are not counted\n"),
           std::string("replay of run 17 (") + kReplayedForcing +
               "): failed 4 of 10, 2 of them the same kind (delivered on both paths)\n",
           std::string("race staged in 6 of 8 scheduled runs: both consumers at the mailbox while the message was "
                       "there (exhaustive)\n"),
           std::string("; 6 ran out (each waited its bound"),
           std::string("e.g. run 3 of soak " + group.at("example_soak").get<std::string>().substr(0, 8) + ": "),
           std::string("failing runs' output and reports kept in /k/a on host-a, /k/b on host-b\n"),
           std::string("  the machine was saturated: some task waited for a CPU 70 % of the soak's time"),
       }) {
    EXPECT_TRUE(has(text, part)) << "missing: " << part << "in:\n" << text;
  }
}

// Each soak's schedules came from its own seed: the merge names every one,
// in the order given, and stands for the first.
TEST(SoakMerge, NamesEverySoaksSeedInTheOrderGiven) {
  const shr::common::TempDir dir;
  std::vector<fs::path> files;
  for (const std::uint64_t seed : {3, 1, 2}) {
    SoakSummary summary = shard("s" + std::to_string(seed),
                                {shard_run(1, "stream", 3, met_at_mailbox()), shard_run(2, "hook-check", 3)});
    summary.seed = seed;
    summary.origin.seeds = {seed};
    files.push_back(write_shard(dir.path(), "s" + std::to_string(seed), summary));
  }
  const SoakSummary merged = shr::tools::merge_soaks(files);
  EXPECT_EQ(merged.seed, 3u);
  EXPECT_EQ(merged.origin.seeds, (std::vector<std::uint64_t>{3, 1, 2}));
  const Json json = shr::tools::summary_json(merged);
  EXPECT_EQ(json.at("seed"), 3);
  EXPECT_EQ(json.at("seeds"), Json::array({3, 1, 2}));
  const std::string text = shr::tools::summary_text(merged);
  EXPECT_TRUE(has(text, "), seeds 3, 1, 2\n")) << text;
}

TEST(SoakMerge, RefusesToMixReplaysOfDifferentRuns) {
  const shr::common::TempDir dir;
  const auto replaying = [&](const std::string& name, std::optional<int> run) {
    SoakSummary summary = shard(name, {shard_run(1, "stream", 3, met_at_mailbox())});
    if (run) {
      summary.replay = shr::tools::ReplayOf{
          .run = *run, .file = "/k/run.json", .forcing = "a plain run", .kind = {}, .deciding_pair = {}, .deciding_choice = {}, .environment_differs = {}};
    }
    return write_shard(dir.path(), name, summary);
  };
  const auto of_17 = replaying("a", 17);
  const auto also_17 = replaying("b", 17);
  const auto of_18 = replaying("c", 18);
  const auto plain = replaying("d", std::nullopt);
  EXPECT_EQ(refusal({of_17, also_17}), "");
  EXPECT_EQ(refusal({of_17, of_18}), of_18.string() +
                                         ": another replay than the first file's: a replay of run 18 (a plain run), "
                                         "not a replay of run 17 (a plain run)");
  EXPECT_EQ(refusal({of_17, plain}),
            plain.string() + ": another replay than the first file's: no replay, not a replay of run 17 (a plain run)");
}

// Each distinct way of holding and of ordering is named once, the bound
// is the widest, schedules run add up, and a count of all schedules is
// kept only for a single soak: merged, the runs are no one search.
TEST(SoakMerge, SaysHowEverySoakScheduled) {
  using shr::tools::SoakScheduling;
  // Every order of a run within one preemption, each run once.
  const SoakScheduling exhaustive{
      .held_by = kHeldBySeccomp, .schedule = "exhaustive", .max_preemptions = 1, .schedules_total = 3,
      .schedules_run = 3};
  const SoakScheduling looks_first{
      .held_by = kHeldBySeccomp, .schedule = "looks-first", .max_preemptions = 0, .schedules_total = std::nullopt,
      .schedules_run = 0};
  const SoakScheduling refused{.held_by = "nothing: the kernel refused the filter (Invalid argument)",
                               .schedule = "looks-first",
                               .max_preemptions = 2,
                               .schedules_total = std::nullopt,
                               .schedules_run = 0};
  const SoakScheduling unperturbed{};
  // A soak of the random schedule whose operations were held by `held_by`.
  const auto random_held_by = [](const std::string& held_by) {
    return SoakScheduling{.held_by = held_by,
                          .schedule = "random",
                          .max_preemptions = 0,
                          .schedules_total = std::nullopt,
                          .schedules_run = 0};
  };
  const std::string longest(1024, 'h');
  const std::string by_seccomp = std::string("mailbox operations held by ") + kHeldBySeccomp;
  const struct {
    const char* name;
    std::vector<SoakScheduling> soaks;
    Json merged;
    std::string line;  // how the summary's line starts, up to its next "; "; "" when it has none
    bool whole_search;  // whether the line says all 3 schedules were run
  } cases[] = {
      {"a single soak of every schedule", {exhaustive},
       {{"held_by", kHeldBySeccomp}, {"schedule", "exhaustive"}, {"max_preemptions", 1}, {"schedules_total", 3},
        {"schedules_run", 3}, {"notifications", 0}},
       by_seccomp + "; schedule exhaustive", true},
      {"two searches of every schedule", {exhaustive, exhaustive},
       {{"held_by", kHeldBySeccomp}, {"schedule", "exhaustive"}, {"max_preemptions", 1},
        {"schedules_total", nullptr}, {"schedules_run", 6}, {"notifications", 0}},
       by_seccomp + "; schedule exhaustive", false},
      {"a search beside a soak that sought none", {exhaustive, looks_first},
       {{"held_by", kHeldBySeccomp}, {"schedule", "exhaustive; looks-first"}, {"max_preemptions", 1},
        {"schedules_total", nullptr}, {"schedules_run", 3}, {"notifications", 0}},
       by_seccomp + "; schedule exhaustive; looks-first", false},
      {"a search after a soak that sought none", {looks_first, exhaustive},
       {{"held_by", kHeldBySeccomp}, {"schedule", "looks-first; exhaustive"}, {"max_preemptions", 1},
        {"schedules_total", nullptr}, {"schedules_run", 3}, {"notifications", 0}},
       by_seccomp + "; schedule looks-first; exhaustive", false},
      {"a soak the kernel refused among others", {looks_first, refused, exhaustive, refused},
       {{"held_by", std::string(kHeldBySeccomp) + "; nothing: the kernel refused the filter (Invalid argument)"},
        {"schedule", "looks-first; exhaustive"}, {"max_preemptions", 2}, {"schedules_total", nullptr},
        {"schedules_run", 3}, {"notifications", 0}},
       by_seccomp + "; nothing: the kernel refused the filter (Invalid argument); schedule looks-first; exhaustive",
       false},
      {"a soak that forced nothing beside one that did", {unperturbed, looks_first},
       {{"held_by", kHeldBySeccomp}, {"schedule", "looks-first"}, {"max_preemptions", 0},
        {"schedules_total", nullptr}, {"schedules_run", 0}, {"notifications", 0}},
       by_seccomp + "; schedule looks-first", false},
      {"soaks that forced nothing", {unperturbed, unperturbed},
       {{"held_by", ""}, {"schedule", ""}, {"max_preemptions", 0}, {"schedules_total", nullptr},
        {"schedules_run", 0}, {"notifications", 0}},
       "", false},
      {"a text that begins another",
       {random_held_by("nothing: /s/soak_copy cannot be run"), random_held_by("nothing: /s/soak_copy"),
        random_held_by("nothing: /s/soak_copy cannot be run")},
       {{"held_by", "nothing: /s/soak_copy cannot be run; nothing: /s/soak_copy"}, {"schedule", "random"},
        {"max_preemptions", 0}, {"schedules_total", nullptr}, {"schedules_run", 0}, {"notifications", 0}},
       "mailbox operations held by nothing: /s/soak_copy cannot be run; nothing: /s/soak_copy; schedule random",
       false},
      {"a text as long as any reason", {random_held_by(longest)},
       {{"held_by", longest}, {"schedule", "random"}, {"max_preemptions", 0}, {"schedules_total", nullptr},
        {"schedules_run", 0}, {"notifications", 0}},
       "mailbox operations held by " + longest + "; schedule random", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const shr::common::TempDir dir;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < c.soaks.size(); ++i) {
      const std::string name = "s" + std::to_string(i);
      // A soak whose filter the kernel took forced its runs, one for each
      // schedule it ran; one whose filter it refused forced none.
      std::vector<RunRecord> runs;
      const bool forcing = c.soaks[i].held_by == kHeldBySeccomp;
      for (int run = 1; run <= std::max(1, c.soaks[i].schedules_run); ++run) {
        runs.push_back(shard_run(run, "stream", 3, forcing ? std::optional(met_at_mailbox()) : std::nullopt));
      }
      SoakSummary summary = shard(name, runs);
      summary.scheduling = c.soaks[i];
      files.push_back(write_shard(dir.path(), name, summary));
    }
    const SoakSummary merged = shr::tools::merge_soaks(files);
    EXPECT_EQ(shr::tools::summary_json(merged).at("scheduling"), c.merged);
    const std::string text = shr::tools::summary_text(merged);
    if (c.line.empty()) {
      EXPECT_FALSE(has(text, "mailbox operations held by")) << text;
    } else {
      // What held nothing refused io_uring to no one.
      const bool held = !c.merged.at("held_by").get<std::string>().starts_with("nothing");
      EXPECT_TRUE(has(text, "\n" + c.line + (held ? "; " : "\n"))) << text;
      EXPECT_EQ(has(text, "; io_uring_setup refused"), held) << text;
    }
    EXPECT_EQ(has(text, "all 3 schedules"), c.whole_search) << text;
  }
}

}  // namespace
