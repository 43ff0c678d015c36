#include "soak/soak_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "statistics/counted.hpp"
#include "soak/failure_kind.hpp"
#include "soak/run_record.hpp"
#include "common/text.hpp"
#include "soak/soak_identity.hpp"
#include "soak/json_file.hpp"
#include "soak/summary_value.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What one input says, read as soak_summary.hpp says.
using Soak = MergeInput;

std::string file_text(const fs::path& file) { return common::shown(file.string()); }

MergeRefused refused(const fs::path& file, const std::string& why) {
  return MergeRefused(file_text(file) + ": " + why);
}

Soak soak_of(const fs::path& file) {
  Json input;
  try {
    input = read_json_file(file);
  } catch (const JsonFileRefused& error) {
    const bool unreadable = error.why() == JsonFileRefused::Why::unreadable;
    // Text, but not JSON, or JSON past any a soak writes.
    throw refused(file, std::string(unreadable ? "cannot be read: " : "not a soak summary: ") + error.what());
  }
  if (!input.is_object()) throw refused(file, "not a soak summary: not a JSON object");
  try {
    return {.file = file, .summary = input.get<SoakSummary>()};
  } catch (const std::runtime_error& error) {
    throw refused(file, std::string("not a soak summary: ") + error.what());
  }
}

// Each distinct text once, in the order met, joined by "; ": a text that is
// itself such a list (a merged soak's) adds each of its parts.
void add_text(std::string& merged, const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < merged.size();) {
    const std::size_t end = std::min(merged.find("; ", at), merged.size());
    parts.push_back(merged.substr(at, end - at));
    at = end + 2;
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find("; ", at), text.size());
    std::string part = text.substr(at, end - at);
    at = end + 2;
    if (part.empty() || std::find(parts.begin(), parts.end(), part) != parts.end()) continue;
    merged += (merged.empty() ? "" : "; ") + part;
    parts.push_back(std::move(part));
  }
}

void add_scheduling(SoakScheduling& merged, const SoakScheduling& soak, bool first) {
  add_text(merged.held_by, soak.held_by);
  add_text(merged.schedule, soak.schedule);
  merged.max_preemptions = first ? soak.max_preemptions : std::max(merged.max_preemptions, soak.max_preemptions);
  merged.schedules_run += soak.schedules_run;
  merged.notifications += soak.notifications;
  // A count of all schedules is one soak's: merged, the runs are not one search.
  merged.schedules_total = first ? soak.schedules_total : std::nullopt;
}

std::string content_text(const std::string& name, const std::string& digest) {
  return common::shown(name) + " of SHA-256 " + digest;
}

// Soaks merge only when their check and vesk are the first's, byte for byte.
void check_same_build(const Soak& soak, const Soak& first) {
  const SoakOrigin& mine = soak.summary.origin;
  const SoakOrigin& theirs = first.summary.origin;
  if (mine.check_sha256.empty()) {
    throw refused(soak.file,
                  "its check's content is unknown (check_sha256 is null), so it cannot be told from another");
  }
  if (mine.target_sha256.empty()) {
    throw refused(soak.file,
                  "its vesk's content is unknown (target_sha256 is null), so it cannot be told from another");
  }
  if (mine.check_sha256 != theirs.check_sha256) {
    throw refused(soak.file, "another check than the first file's: " + content_text(mine.check, mine.check_sha256) +
                                 ", not " + content_text(theirs.check, theirs.check_sha256));
  }
  if (mine.target_sha256 != theirs.target_sha256) {
    throw refused(soak.file, "another vesk than the first file's: " + content_text(mine.target, mine.target_sha256) +
                                 ", not " + content_text(theirs.target, theirs.target_sha256));
  }
}

std::string target_id_text(const std::optional<std::string>& id) {
  return id ? common::shown(*id) : std::string("none");
}

// A vesk script's hash says nothing of the program behind it: the build the
// user named must be the same too, none given being one such name.
void check_same_target_id(const Soak& soak, const Soak& first) {
  const auto& mine = soak.summary.origin.target_id;
  const auto& theirs = first.summary.origin.target_id;
  if (mine != theirs) {
    throw refused(soak.file, "another target than " + file_text(first.file) + "'s: target id " +
                                 target_id_text(mine) + ", not " + target_id_text(theirs));
  }
}

std::string replay_text(const std::optional<ReplayOf>& replay) {
  if (!replay) return "no replay";
  return "a replay of run " + std::to_string(replay->run) + " (" + common::shown(replay->forcing) + ")";
}

// A replay's line says how often one kept failure came back: its runs merge
// only with runs that replayed the same.
void check_same_replay(const Soak& soak, const Soak& first) {
  const auto& mine = soak.summary.replay;
  const auto& theirs = first.summary.replay;
  const bool same = mine.has_value() == theirs.has_value() &&
                    (!mine || (mine->run == theirs->run && mine->forcing == theirs->forcing &&
                               mine->kind == theirs->kind));
  if (!same) {
    throw refused(soak.file, "another replay than the first file's: " + replay_text(mine) + ", not " +
                                 replay_text(theirs));
  }
}

// Sums stay within what a summary may hold, so that none can overflow.
void check_room(const Soak& input, const SoakSummary& merged) {
  const SoakSummary& soak = input.summary;
  const std::int64_t runs = std::int64_t{merged.plain.runs()} + merged.forced.runs() + merged.not_staged.runs() +
                            soak.tally.runs();
  const struct {
    std::int64_t total;
    const char* what;
  } sums[] = {{runs, "runs"},
              {std::int64_t{merged.leftover_homes} + soak.leftover_homes, "leftover isolated homes"},
              {std::int64_t{merged.leftover_processes} + soak.leftover_processes, "leftover processes"},
              {std::int64_t{merged.scheduling.schedules_run} + soak.scheduling.schedules_run, "schedules run"},
              {std::int64_t{merged.forced.holds_ran_out()} + soak.forced.holds_ran_out(), "holds that ran out"}};
  for (const auto& sum : sums) {
    if (sum.total > kMostCount) {
      throw refused(input.file, "more than a merge holds: " + std::to_string(sum.total) + " " + sum.what +
                                    " in all, more than " + std::to_string(kMostCount));
    }
  }
  if (merged.seconds + soak.seconds > kMostSeconds) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.0f seconds in all, more than %.0f", merged.seconds + soak.seconds,
                  kMostSeconds);
    throw refused(input.file, std::string("more than a merge holds: ") + seconds);
  }
}

// Each value once, in the order first seen.
void add_new(std::vector<std::string>& to, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    // The search covers values pushed earlier in the same call, so repeats within one input
    // collapse too: {a, b} with {b, c, c} added becomes {a, b, c}.
    if (std::find(to.begin(), to.end(), value) == to.end()) to.push_back(value);
  }
}

void add_origin(SoakOrigin& merged, const SoakOrigin& origin) {
  merged.soaks += origin.soaks;
  // Ids and seeds are appended side by side and without dropping repeats, so seeds[i] stays the
  // seed of soak_ids[i]. Passing the seeds through add_new would break that pairing.
  merged.soak_ids.insert(merged.soak_ids.end(), origin.soak_ids.begin(), origin.soak_ids.end());
  merged.seeds.insert(merged.seeds.end(), origin.seeds.begin(), origin.seeds.end());
  add_new(merged.machines, origin.machines);
  add_new(merged.hosts, origin.hosts);
}

// The share of the merged soaks' time during which some task waited for a
// CPU: each soak's share weighed by its seconds, over the soaks that know it.
std::optional<double> stalled_share(const std::vector<Soak>& soaks) {
  double stalled = 0;
  double seconds = 0;
  int known = 0;
  double shares = 0;
  for (const Soak& input : soaks) {
    const SoakSummary& soak = input.summary;
    if (!soak.cpu_stalled_share) continue;
    stalled += *soak.cpu_stalled_share * soak.seconds;
    seconds += soak.seconds;
    shares += *soak.cpu_stalled_share;
    ++known;
  }
  if (known == 0) return std::nullopt;
  return seconds > 0 ? stalled / seconds : shares / known;
}

void add_soak(SoakSummary& merged, const SoakSummary& soak, bool first) {
  merged.plain.merge(soak.plain);
  merged.forced.merge(soak.forced);
  merged.not_staged.merge(soak.not_staged);
  merged.seconds += soak.seconds;
  merged.leftover_homes += soak.leftover_homes;
  merged.leftover_processes += soak.leftover_processes;
  if (!merged.interrupted_by) merged.interrupted_by = soak.interrupted_by;
  merged.kept_failures.insert(merged.kept_failures.end(), soak.kept_failures.begin(), soak.kept_failures.end());
  add_origin(merged.origin, soak.origin);
  add_scheduling(merged.scheduling, soak.scheduling, first);
  if (first) {
    merged.perturb = soak.perturb;
    merged.replay = soak.replay;
  }
  if (soak.perturb != merged.perturb) merged.perturb = Perturb::mixed;
}

// The build, and how to start a soak of it again, are the first soak's.
void take_identity(SoakOrigin& merged, const SoakOrigin& first) {
  merged.check = first.check;
  merged.check_sha256 = first.check_sha256;
  merged.target = first.target;
  merged.target_sha256 = first.target_sha256;
  merged.target_kind = first.target_kind;
  merged.target_id = first.target_id;
  merged.soak_command = first.soak_command;
}

}  // namespace

SoakSummary merge_soaks(const std::vector<fs::path>& files) { return merge_soak_inputs(files).summary; }

MergedSoaks merge_soak_inputs(const std::vector<fs::path>& files) {
  std::vector<Soak> soaks;
  for (const fs::path& file : files) soaks.push_back(soak_of(file));
  SoakSummary merged;
  merged.origin.soaks = 0;
  merged.origin.soak_id = new_soak_id();
  if (soaks.empty()) return {.summary = merged, .inputs = std::move(soaks)};
  const Soak& first = soaks.front();
  take_identity(merged.origin, first.summary.origin);
  std::map<std::string, fs::path> merged_from;
  for (std::size_t i = 0; i < soaks.size(); ++i) {
    const Soak& soak = soaks[i];
    check_same_build(soak, first);
    check_same_target_id(soak, first);
    check_same_replay(soak, first);
    for (const std::string& id : soak.summary.origin.soak_ids) {
      if (const auto found = merged_from.find(id); found != merged_from.end()) {
        throw refused(soak.file, "soak " + id + " is merged already, from " + file_text(found->second));
      }
      merged_from.emplace(id, soak.file);
    }
    check_room(soak, merged);
    add_soak(merged, soak.summary, i == 0);
  }
  merged.tally.merge(merged.plain);
  merged.tally.merge(merged.forced);
  merged.tally.merge(merged.not_staged);
  merged.seed = merged.origin.seeds.front();
  merged.cpu_stalled_share = stalled_share(soaks);
  return {.summary = std::move(merged), .inputs = std::move(soaks)};
}

}  // namespace shr::tools
