#include "soak/soak_merge.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <system_error>
#include <tuple>

#include "common/read_file.hpp"
#include "statistics/counted.hpp"
#include "soak/failure_kind.hpp"
#include "soak/run_record.hpp"
#include "common/text.hpp"
#include "soak/soak_identity.hpp"
#include "soak/summary_value.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A summary of a million runs holds some 60 MB of samples; far more than
// that is no soak summary.
constexpr std::size_t kLargestSummary = std::size_t{2} << 30;
// Boot ids and machine ids are 32 to 36 characters; the longest host name
// is 64.
constexpr std::size_t kLongestName = 255;
// How a soak held its operations is one of a few sentences, with a system's
// description.
constexpr std::size_t kLongestSchedulingText = 1024;
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What one input says, every value read as the header says.
struct Soak {
  fs::path file;
  SoakTally plain;
  SoakTally forced;
  SoakTally not_staged;
  double seconds = 0;
  std::optional<int> interrupted_by;
  int leftover_homes = 0;
  int leftover_processes = 0;
  std::vector<KeptFailures> kept_failures;
  Perturb perturb = Perturb::none;
  std::optional<ReplayOf> replay;
  std::optional<double> cpu_stalled_share;
  SoakOrigin origin;
  SoakScheduling scheduling;
};

std::string file_text(const fs::path& file) { return common::shown(file.string()); }

MergeRefused refused(const fs::path& file, const std::string& why) {
  return MergeRefused(file_text(file) + ": " + why);
}

[[noreturn]] void not_a_summary(const std::string& what) { throw std::runtime_error(what); }

Json read_input(const fs::path& file) {
  std::string text;
  try {
    text = shr::common::read_regular_file(file, kLargestSummary);
  } catch (const std::system_error& error) {
    throw refused(file, "cannot be read: " + error.code().message());
  } catch (const std::runtime_error& error) {
    // Its text starts with the path, which the refusal names already.
    const std::string what = error.what();
    const std::string named = file.string() + ": ";
    throw refused(file, "cannot be read: " + (what.starts_with(named) ? what.substr(named.size()) : what));
  }
  Json input = Json::parse(text, nullptr, false);
  if (input.is_discarded()) throw refused(file, "not a soak summary: not JSON");
  if (!input.is_object()) throw refused(file, "not a soak summary: not a JSON object");
  return input;
}

const Json* nullable(const Json& object, const char* key) {
  const Json& value = member(object, key, "");
  return value.is_null() ? nullptr : &value;
}

SoakTally part_of(const Json& parts, const char* group) {
  return SoakTally::from_json(member(parts, group, "parts"), std::string("parts.") + group);
}

// What each group is: plain runs were never scheduled, forced runs all were
// and staged the race, and runs not staged were scheduled and did not.
void check_groups(const Soak& soak) {
  if (soak.plain.forced() != 0) {
    not_a_summary("parts.none.forced is " + std::to_string(soak.plain.forced()) +
                  ", not 0: the soak forces no plain run");
  }
  if (const auto n = sum_of_counts(soak.plain.not_staged()); n != 0) {
    not_a_summary("parts.none.not_staged add up to " + std::to_string(n) + ", not 0: plain runs are never scheduled");
  }
  if (soak.forced.forced() != soak.forced.runs()) {
    not_a_summary("parts.contend.forced is " + std::to_string(soak.forced.forced()) + ", not its " +
                  counted(soak.forced.runs(), "run") + ": every run there was forced");
  }
  if (soak.not_staged.forced() != 0) {
    not_a_summary("parts.not_staged.forced is " + std::to_string(soak.not_staged.forced()) +
                  ", not 0: no run there was forced");
  }
  if (const auto n = sum_of_counts(soak.not_staged.not_staged()); n != soak.not_staged.runs()) {
    not_a_summary("parts.not_staged.not_staged add up to " + std::to_string(n) + ", not to its " +
                  counted(soak.not_staged.runs(), "run"));
  }
}

void read_parts(const Json& input, Soak& soak) {
  const Json& parts = object_of(member(input, "parts", ""), "parts");
  soak.plain = part_of(parts, "none");
  soak.forced = part_of(parts, "contend");
  soak.not_staged = part_of(parts, "not_staged");
  check_groups(soak);
  const std::int64_t runs = std::int64_t{soak.plain.runs()} + soak.forced.runs() + soak.not_staged.runs();
  const std::int64_t failed = std::int64_t{soak.plain.failed()} + soak.forced.failed() + soak.not_staged.failed();
  const int said_runs = count_of(member(input, "runs", ""), "runs");
  const int said_failed = count_of(member(input, "failed", ""), "failed");
  if (said_runs != runs) {
    not_a_summary("runs is " + std::to_string(said_runs) + ", not the " + std::to_string(runs) +
                  " runs its parts count");
  }
  if (said_failed != failed) {
    not_a_summary("failed is " + std::to_string(said_failed) + ", not the " + std::to_string(failed) +
                  " failed runs its parts count");
  }
}

std::optional<int> interruption_of(const Json& input) {
  const Json* value = nullable(input, "interrupted_by");
  if (value == nullptr) return std::nullopt;
  for (const int signal : kInterruptingSignals) {
    if (value->is_string() && value->get<std::string>() == signal_name(signal)) return signal;
  }
  not_a_summary("interrupted_by is " + value_text(*value) + ", not null, SIGINT, SIGTERM or SIGHUP");
}

// A list of texts, each at most kLongestName long and never empty, at least
// one and at most `most` of them.
std::vector<std::string> names_of(const Json& input, const char* key, int most) {
  const Json& list = list_of(member(input, key, ""), key);
  if (list.empty() || list.size() > static_cast<std::size_t>(most)) {
    not_a_summary(std::string(key) + " holds " + counted(static_cast<long long>(list.size()), "name") +
                  ", not 1 to its " + counted(most, "soak"));
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = std::string(key) + "[" + std::to_string(i) + "]";
    std::string name = text_of(list[i], path);
    if (name.empty() || name.size() > kLongestName) not_a_summary(path + " is " + value_text(list[i]) + ", not a name");
    names.push_back(std::move(name));
  }
  return names;
}

std::string soak_id_of(const Json& value, const std::string& path) {
  std::string id = text_of(value, path);
  if (!is_soak_id(id)) not_a_summary(path + " is " + value_text(value) + ", not 32 hexadecimal digits");
  return id;
}

// "" for null.
std::string digest_of(const Json& input, const char* key) {
  const Json* value = nullable(input, key);
  if (value == nullptr) return {};
  std::string digest = text_of(*value, key);
  const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) not_a_summary(std::string(key) + " is " + value_text(*value) + ", not null or 64 hexadecimal digits");
  return digest;
}

void read_origin(const Json& input, Soak& soak) {
  SoakOrigin& origin = soak.origin;
  origin.soak_id = soak_id_of(member(input, "soak_id", ""), "soak_id");
  origin.soaks = count_of(member(input, "soaks", ""), "soaks", 1);
  const Json& ids = list_of(member(input, "soak_ids", ""), "soak_ids");
  const Json& seeds = list_of(member(input, "seeds", ""), "seeds");
  for (const auto& [list, key, noun] : {std::tuple(&ids, "soak_ids", "id"), std::tuple(&seeds, "seeds", "seed")}) {
    if (list->size() != static_cast<std::size_t>(origin.soaks)) {
      not_a_summary(std::string(key) + " holds " + counted(static_cast<long long>(list->size()), noun) +
                    ", not one for each of its " + counted(origin.soaks, "soak"));
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string id = soak_id_of(ids[i], "soak_ids[" + std::to_string(i) + "]");
    if (std::find(origin.soak_ids.begin(), origin.soak_ids.end(), id) != origin.soak_ids.end()) {
      not_a_summary("soak_ids holds " + id + " twice");
    }
    origin.soak_ids.push_back(std::move(id));
    origin.seeds.push_back(seed_of(seeds[i], "seeds[" + std::to_string(i) + "]"));
  }
  seed_of(member(input, "seed", ""), "seed");
  origin.machines = names_of(input, "machines", origin.soaks);
  origin.hosts = names_of(input, "hosts", origin.soaks);
  origin.check = text_of(member(input, "check", ""), "check");
  origin.check_sha256 = digest_of(input, "check_sha256");
  origin.target = text_of(member(input, "target", ""), "target");
  origin.target_sha256 = digest_of(input, "target_sha256");
}

void read_kept_failures(const Json& input, Soak& soak) {
  const Json& list = list_of(member(input, "kept_failures", ""), "kept_failures");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = "kept_failures[" + std::to_string(i) + "]";
    const Json& kept = object_of(list[i], path);
    KeptFailures entry{.soak_id = soak_id_of(member(kept, "soak", path), path + ".soak"),
                       .host = text_of(member(kept, "host", path), path + ".host"),
                       .directory = text_of(member(kept, "directory", path), path + ".directory")};
    const auto& ids = soak.origin.soak_ids;
    if (std::find(ids.begin(), ids.end(), entry.soak_id) == ids.end()) {
      not_a_summary(path + ".soak is " + entry.soak_id + ", none of its soaks");
    }
    soak.kept_failures.push_back(std::move(entry));
  }
}

std::optional<ReplayOf> replay_of(const Json& input, int failed) {
  const Json* replay = nullable(input, "replay");
  if (replay == nullptr) return std::nullopt;
  object_of(*replay, "replay");
  ReplayOf of{.run = count_of(member(*replay, "run", "replay"), "replay.run", 1),
              .file = text_of(member(*replay, "file", "replay"), "replay.file"),
              .forcing = text_of(member(*replay, "forcing", "replay"), "replay.forcing"),
              .kind = std::nullopt,
              .deciding_pair = std::nullopt,
              .deciding_choice = std::nullopt,
              .environment_differs = std::nullopt};
  if (const auto found = replay->find("deciding_pair"); found != replay->end() && !found->is_null()) {
    of.deciding_pair = text_of(*found, "replay.deciding_pair");
  }
  if (const auto found = replay->find("deciding_choice"); found != replay->end() && !found->is_null()) {
    of.deciding_choice = static_cast<std::size_t>(count_of(*found, "replay.deciding_choice"));
  }
  if (const auto found = replay->find("environment_differs"); found != replay->end() && !found->is_null()) {
    of.environment_differs = text_of(*found, "replay.environment_differs");
  }
  const Json& kind = member(*replay, "failure_kind", "replay");
  if (!kind.is_null()) {
    of.kind = kind.is_string() ? failure_kind_of_key(kind.get<std::string>()) : std::nullopt;
    if (!of.kind) not_a_summary("replay.failure_kind is " + value_text(kind) + ", not null or a key of failure_kinds");
  }
  const int replay_failed = count_of(member(*replay, "failed", "replay"), "replay.failed");
  if (replay_failed != failed) {
    not_a_summary("replay.failed is " + std::to_string(replay_failed) + ", not its " + std::to_string(failed) +
                  " failed runs");
  }
  const Json& same = member(*replay, "same_kind", "replay");
  if (!same.is_null() && count_of(same, "replay.same_kind") > failed) {
    not_a_summary("replay.same_kind is " + value_text(same) + ", more than its " + std::to_string(failed) +
                  " failed runs");
  }
  return of;
}

void read_settings(const Json& input, Soak& soak) {
  soak.seconds = number_of(member(input, "seconds", ""), "seconds", 0, kMostSeconds, "a duration", " s");
  soak.interrupted_by = interruption_of(input);
  soak.leftover_homes = count_of(member(input, "leftover_isolated_homes", ""), "leftover_isolated_homes");
  soak.leftover_processes = count_of(member(input, "leftover_processes", ""), "leftover_processes");
  const Json& perturb = member(input, "perturb", "");
  const auto mode = perturb.is_string() ? perturb_of(perturb.get<std::string>()) : std::nullopt;
  if (!mode) not_a_summary("perturb is " + value_text(perturb) + ", not none, contend or mixed");
  soak.perturb = *mode;
  if (const Json* share = nullable(input, "cpu_stalled_share")) {
    soak.cpu_stalled_share = number_of(*share, "cpu_stalled_share", 0, 1, "a share", "");
  }
}

void read_scheduling(const Json& input, Soak& soak) {
  const Json& scheduling = object_of(member(input, "scheduling", ""), "scheduling");
  SoakScheduling& into = soak.scheduling;
  into.held_by = text_of(member(scheduling, "held_by", "scheduling"), "scheduling.held_by");
  into.schedule = text_of(member(scheduling, "schedule", "scheduling"), "scheduling.schedule");
  for (const auto& [text, key] : {std::pair(&into.held_by, "held_by"), std::pair(&into.schedule, "schedule")}) {
    if (text->size() > kLongestSchedulingText) {
      not_a_summary(std::string("scheduling.") + key + " is " + std::to_string(text->size()) +
                    " bytes long, not a reason");
    }
  }
  into.max_preemptions = count_of(member(scheduling, "max_preemptions", "scheduling"), "scheduling.max_preemptions");
  into.schedules_run = count_of(member(scheduling, "schedules_run", "scheduling"), "scheduling.schedules_run");
  into.notifications = count_of(member(scheduling, "notifications", "scheduling"), "scheduling.notifications");
  const Json& total = member(scheduling, "schedules_total", "scheduling");
  if (!total.is_null()) into.schedules_total = count_of(total, "scheduling.schedules_total");
  // What one soak can have found: no more schedules run than it scheduled
  // runs, all of them found when it says how many there are, and a count of
  // them only from one search.
  const int scheduled = soak.forced.runs() + soak.not_staged.runs();
  if (into.schedules_run > scheduled) {
    not_a_summary("scheduling.schedules_run is " + std::to_string(into.schedules_run) + ", more than its " +
                  counted(scheduled, "scheduled run"));
  }
  if (into.schedules_total && *into.schedules_total < into.schedules_run) {
    not_a_summary("scheduling.schedules_total is " + std::to_string(*into.schedules_total) + ", fewer than the " +
                  std::to_string(into.schedules_run) + " run");
  }
  if (into.schedules_total && soak.origin.soaks > 1) {
    not_a_summary("scheduling.schedules_total is set for " + counted(soak.origin.soaks, "soak") +
                  ": only one soak's search counts its schedules");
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

Soak soak_of(const fs::path& file) {
  const Json input = read_input(file);
  Soak soak;
  soak.file = file;
  try {
    read_parts(input, soak);
    read_settings(input, soak);
    read_origin(input, soak);
    read_kept_failures(input, soak);
    read_scheduling(input, soak);
    soak.replay = replay_of(input, soak.plain.failed() + soak.forced.failed() + soak.not_staged.failed());
  } catch (const std::runtime_error& error) {
    throw refused(file, std::string("not a soak summary: ") + error.what());
  }
  return soak;
}

std::string content_text(const std::string& name, const std::string& digest) {
  return common::shown(name) + " of SHA-256 " + digest;
}

// Soaks merge only when their check and vesk are the first's, byte for byte.
void check_same_build(const Soak& soak, const Soak& first) {
  if (soak.origin.check_sha256.empty()) {
    throw refused(soak.file,
                  "its check's content is unknown (check_sha256 is null), so it cannot be told from another");
  }
  if (soak.origin.target_sha256.empty()) {
    throw refused(soak.file,
                  "its vesk's content is unknown (target_sha256 is null), so it cannot be told from another");
  }
  if (soak.origin.check_sha256 != first.origin.check_sha256) {
    throw refused(soak.file, "another check than the first file's: " +
                                 content_text(soak.origin.check, soak.origin.check_sha256) + ", not " +
                                 content_text(first.origin.check, first.origin.check_sha256));
  }
  if (soak.origin.target_sha256 != first.origin.target_sha256) {
    throw refused(soak.file, "another vesk than the first file's: " +
                                 content_text(soak.origin.target, soak.origin.target_sha256) + ", not " +
                                 content_text(first.origin.target, first.origin.target_sha256));
  }
}

std::string replay_text(const std::optional<ReplayOf>& replay) {
  if (!replay) return "no replay";
  return "a replay of run " + std::to_string(replay->run) + " (" + common::shown(replay->forcing) + ")";
}

// A replay's line says how often one kept failure came back: its runs merge
// only with runs that replayed the same.
void check_same_replay(const Soak& soak, const Soak& first) {
  const auto& mine = soak.replay;
  const auto& theirs = first.replay;
  const bool same = mine.has_value() == theirs.has_value() &&
                    (!mine || (mine->run == theirs->run && mine->forcing == theirs->forcing &&
                               mine->kind == theirs->kind));
  if (!same) {
    throw refused(soak.file, "another replay than the first file's: " + replay_text(mine) + ", not " +
                                 replay_text(theirs));
  }
}

// Sums stay within what a summary may hold, so that none can overflow.
void check_room(const Soak& soak, const SoakSummary& merged) {
  const std::int64_t runs = std::int64_t{merged.plain.runs()} + merged.forced.runs() + merged.not_staged.runs() +
                            soak.plain.runs() + soak.forced.runs() + soak.not_staged.runs();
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
      throw refused(soak.file, "more than a merge holds: " + std::to_string(sum.total) + " " + sum.what +
                                   " in all, more than " + std::to_string(kMostCount));
    }
  }
  if (merged.seconds + soak.seconds > kMostSeconds) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.0f seconds in all, more than %.0f", merged.seconds + soak.seconds,
                  kMostSeconds);
    throw refused(soak.file, std::string("more than a merge holds: ") + seconds);
  }
}

// Each value once, in the order first seen.
void add_new(std::vector<std::string>& to, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (std::find(to.begin(), to.end(), value) == to.end()) to.push_back(value);
  }
}

void add_origin(SoakOrigin& merged, const SoakOrigin& origin) {
  merged.soaks += origin.soaks;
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
  for (const Soak& soak : soaks) {
    if (!soak.cpu_stalled_share) continue;
    stalled += *soak.cpu_stalled_share * soak.seconds;
    seconds += soak.seconds;
    shares += *soak.cpu_stalled_share;
    ++known;
  }
  if (known == 0) return std::nullopt;
  return seconds > 0 ? stalled / seconds : shares / known;
}

void add_soak(SoakSummary& merged, const Soak& soak, bool first) {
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

}  // namespace

SoakSummary merge_soaks(const std::vector<fs::path>& files) {
  std::vector<Soak> soaks;
  for (const fs::path& file : files) soaks.push_back(soak_of(file));
  SoakSummary merged;
  merged.origin.soaks = 0;
  merged.origin.soak_id = new_soak_id();
  if (soaks.empty()) return merged;
  const Soak& first = soaks.front();
  merged.origin.check = first.origin.check;
  merged.origin.check_sha256 = first.origin.check_sha256;
  merged.origin.target = first.origin.target;
  merged.origin.target_sha256 = first.origin.target_sha256;
  std::map<std::string, fs::path> merged_from;
  for (std::size_t i = 0; i < soaks.size(); ++i) {
    const Soak& soak = soaks[i];
    check_same_build(soak, first);
    check_same_replay(soak, first);
    for (const std::string& id : soak.origin.soak_ids) {
      if (const auto found = merged_from.find(id); found != merged_from.end()) {
        throw refused(soak.file, "soak " + id + " is merged already, from " + file_text(found->second));
      }
      merged_from.emplace(id, soak.file);
    }
    check_room(soak, merged);
    add_soak(merged, soak, i == 0);
  }
  merged.tally.merge(merged.plain);
  merged.tally.merge(merged.forced);
  merged.tally.merge(merged.not_staged);
  merged.seed = merged.origin.seeds.front();
  merged.cpu_stalled_share = stalled_share(soaks);
  return merged;
}

}  // namespace shr::tools
