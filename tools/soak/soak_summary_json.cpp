// The summary's JSON form, both ways (soak_summary.hpp): each member's key
// is written and read in the pair of functions of the piece that holds it,
// so that the writer and the reader cannot drift apart.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>

#include "common/text.hpp"
#include "soak/soak_identity.hpp"
#include "soak/soak_summary.hpp"
#include "soak/summary_value.hpp"
#include "statistics/counted.hpp"
#include "statistics/failure_rate.hpp"
#include "statistics/percentiles.hpp"

namespace shr::tools {
namespace {

using Json = nlohmann::json;

// Boot ids and machine ids are 32 to 36 characters; the longest host name
// is 64.
constexpr std::size_t kLongestName = 255;
// How a soak held its operations is one of a few sentences, with a system's
// description.
constexpr std::size_t kLongestSchedulingText = 1024;
// A soak's command is its own path and its --check: two paths.
constexpr std::size_t kMostCommandWords = 16;
constexpr std::size_t kLongestCommandWord = 4096;
constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void not_a_summary(const std::string& what) { throw std::runtime_error(what); }

bool is_whole_ms(double value) {
  return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15;
}

Json whole_or_fraction(double value) {
  if (is_whole_ms(value)) return static_cast<long long>(value);
  return value;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json() : Json(text); }

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// The member `key`, nullptr when it is absent or null.
const Json* nullable(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// ---- the tables drawn from the three groups' tallies

Json mode_json(const SoakTally& tally) {
  const auto rate = failure_rate_95(tally.failed(), tally.runs());
  return {{"runs", tally.runs()},
          {"failed", tally.failed()},
          {"verdicts", tally.verdicts()},
          {"failure_kinds", tally.failure_kinds()},
          {"failure_rate_95", rate ? Json::array({rate->low, rate->high}) : Json()}};
}

Json no_verdict_json(const SoakTally& tally) {
  Json no_verdict = Json::object();
  for (const auto& [head, group] : tally.no_verdict()) {
    no_verdict[head] = {{"runs", group.runs},
                        {"example_run", group.example_index},
                        {"example", group.example},
                        {"example_soak", group.example_soak}};
  }
  return no_verdict;
}

Json phases_json(const SoakTally& tally) {
  Json phases = Json::object();
  for (const auto& [name, samples] : tally.ms_samples()) {
    const Percentiles p = *percentiles(samples);
    phases[name] = {{"p50", whole_or_fraction(p.p50)}, {"p90", whole_or_fraction(p.p90)},
                    {"p99", whole_or_fraction(p.p99)}, {"max", whole_or_fraction(p.max)},
                    {"samples", p.samples}};
  }
  return phases;
}

Json by_perturbation_json(const SoakSummary& summary) {
  Json contend = mode_json(summary.forced);
  contend["holds_ran_out"] = summary.forced.holds_ran_out();
  contend["held_ms"] = whole_or_fraction(summary.forced.held_ms());
  Json not_staged = mode_json(summary.not_staged);
  not_staged["reasons"] = summary.not_staged.not_staged();
  return {{"none", mode_json(summary.plain)}, {"contend", contend}, {"not_staged", not_staged}};
}

// The members that the three groups' tallies decide: none may say other
// than the parts do.
Json drawn_from_tallies(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  return {{"runs", tally.runs()},
          {"failed", tally.failed()},
          {"verdicts", tally.verdicts()},
          {"failure_kinds", tally.failure_kinds()},
          {"no_verdict", no_verdict_json(tally)},
          {"staged", summary.forced.runs()},
          {"by_perturbation", by_perturbation_json(summary)},
          {"phases_ms", phases_json(tally)}};
}

Json parts_json(const SoakSummary& summary) {
  return {{"none", summary.plain.to_json()},
          {"contend", summary.forced.to_json()},
          {"not_staged", summary.not_staged.to_json()}};
}

// What each group is: plain runs were never scheduled, forced runs all were
// and staged the race, and runs not staged were scheduled and did not.
void check_groups(const SoakSummary& summary) {
  if (summary.plain.forced() != 0) {
    not_a_summary("parts.none.forced is " + std::to_string(summary.plain.forced()) +
                  ", not 0: the soak forces no plain run");
  }
  if (const auto n = sum_of_counts(summary.plain.not_staged()); n != 0) {
    not_a_summary("parts.none.not_staged add up to " + std::to_string(n) + ", not 0: plain runs are never scheduled");
  }
  if (summary.forced.forced() != summary.forced.runs()) {
    not_a_summary("parts.contend.forced is " + std::to_string(summary.forced.forced()) + ", not its " +
                  counted(summary.forced.runs(), "run") + ": every run there was forced");
  }
  if (summary.not_staged.forced() != 0) {
    not_a_summary("parts.not_staged.forced is " + std::to_string(summary.not_staged.forced()) +
                  ", not 0: no run there was forced");
  }
  if (const auto n = sum_of_counts(summary.not_staged.not_staged()); n != summary.not_staged.runs()) {
    not_a_summary("parts.not_staged.not_staged add up to " + std::to_string(n) + ", not to its " +
                  counted(summary.not_staged.runs(), "run"));
  }
}

// `said` against what the parts count, `counted`: the first value that
// differs, by its path of keys.
void check_as_counted(const Json& said, const Json& counted, const std::string& path) {
  if (said.is_object() && counted.is_object()) {
    for (const auto& [key, value] : counted.items()) {
      const std::string at = key_path(path, key);
      const auto found = said.find(key);
      if (found == said.end()) not_a_summary(at + " missing");
      check_as_counted(*found, value, at);
    }
    for (const auto& [key, value] : said.items()) {
      if (!counted.contains(key)) not_a_summary(path + " holds " + value_text(key) + ", which its parts do not count");
    }
    return;
  }
  if (said.is_array() && counted.is_array() && said.size() == counted.size()) {
    for (std::size_t i = 0; i < said.size(); ++i) check_as_counted(said[i], counted[i], path + "[" + std::to_string(i) + "]");
    return;
  }
  if (said != counted) not_a_summary(path + " is " + value_text(said) + ", not " + value_text(counted) + " as its parts count");
}

void read_parts(const Json& json, SoakSummary& summary) {
  const Json& parts = object_of(member(json, "parts", ""), "parts");
  summary.plain = SoakTally::from_json(member(parts, "none", "parts"), "parts.none");
  summary.forced = SoakTally::from_json(member(parts, "contend", "parts"), "parts.contend");
  summary.not_staged = SoakTally::from_json(member(parts, "not_staged", "parts"), "parts.not_staged");
  check_groups(summary);
  summary.tally = SoakTally();
  summary.tally.merge(summary.plain);
  summary.tally.merge(summary.forced);
  summary.tally.merge(summary.not_staged);
  const Json counted = drawn_from_tallies(summary);
  for (const auto& [key, value] : counted.items()) check_as_counted(member(json, key, ""), value, key);
}

// ---- the soak's settings and what it left

Json interruption_json(const std::optional<int>& signal) { return signal ? Json(signal_name(*signal)) : Json(); }

std::optional<int> interruption_of(const Json& json) {
  const Json* value = nullable(json, "interrupted_by");
  if (value == nullptr) {
    member(json, "interrupted_by", "");
    return std::nullopt;
  }
  for (const int signal : kInterruptingSignals) {
    if (value->is_string() && value->get<std::string>() == signal_name(signal)) return signal;
  }
  not_a_summary("interrupted_by is " + value_text(*value) + ", not null, SIGINT, SIGTERM or SIGHUP");
}

void write_settings(Json& json, const SoakSummary& summary) {
  json["seconds"] = summary.seconds;
  json["interrupted_by"] = interruption_json(summary.interrupted_by);
  json["leftover_isolated_homes"] = summary.leftover_homes;
  json["leftover_processes"] = summary.leftover_processes;
  json["perturb"] = perturb_name(summary.perturb);
  json["seed"] = summary.seed;
  json["cpu_stalled_share"] = optional_json(summary.cpu_stalled_share);
}

void read_settings(const Json& json, SoakSummary& summary) {
  summary.seconds = number_of(member(json, "seconds", ""), "seconds", 0, kMostSeconds, "a duration", " s");
  summary.interrupted_by = interruption_of(json);
  summary.leftover_homes = count_of(member(json, "leftover_isolated_homes", ""), "leftover_isolated_homes");
  summary.leftover_processes = count_of(member(json, "leftover_processes", ""), "leftover_processes");
  const Json& perturb = member(json, "perturb", "");
  const auto mode = perturb.is_string() ? perturb_of(perturb.get<std::string>()) : std::nullopt;
  if (!mode) not_a_summary("perturb is " + value_text(perturb) + ", not none, contend or mixed");
  summary.perturb = *mode;
  summary.seed = seed_of(member(json, "seed", ""), "seed");
  member(json, "cpu_stalled_share", "");
  if (const Json* share = nullable(json, "cpu_stalled_share")) {
    summary.cpu_stalled_share = number_of(*share, "cpu_stalled_share", 0, 1, "a share", "");
  }
}

// ---- where the runs were made

// A list of texts, each at most kLongestName long and never empty, at least
// one and at most `most` of them.
std::vector<std::string> names_of(const Json& json, const char* key, int most) {
  const Json& list = list_of(member(json, key, ""), key);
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
std::string digest_of(const Json& json, const char* key) {
  const Json* value = nullable(json, key);
  if (value == nullptr) {
    member(json, key, "");
    return {};
  }
  std::string digest = text_of(*value, key);
  const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                   });
  if (!hex) not_a_summary(std::string(key) + " is " + value_text(*value) + ", not null or 64 hexadecimal digits");
  return digest;
}

// Absent in the summaries of soaks that came before it: the entry file, as
// a program.
std::optional<TargetKind> target_kind_of(const Json& json, const std::string& digest) {
  const Json* value = nullable(json, "target_sha256_covers");
  if (value == nullptr) return digest.empty() ? std::nullopt : std::optional(TargetKind::program);
  const auto kind = value->is_string() ? target_kind_named(value->get<std::string>()) : std::nullopt;
  if (!kind || digest.empty()) {
    not_a_summary("target_sha256_covers is " + value_text(*value) + ", not " +
                  (digest.empty() ? "null beside a null target_sha256" : "null, program or script"));
  }
  return kind;
}

// Absent in the summaries of soaks that came before it: none given.
std::optional<std::string> target_id_of(const Json& json) {
  const Json* value = nullable(json, "target_id");
  if (value == nullptr) return std::nullopt;
  std::string id = text_of(*value, "target_id");
  if (!is_target_id(id)) {
    not_a_summary("target_id is " + value_text(*value) + ", not null or " + std::string(kTargetIdForm));
  }
  return id;
}

// Absent in the summaries of soaks that came before it: no command known.
std::vector<std::string> soak_command_of(const Json& json) {
  const Json* value = nullable(json, "soak_command");
  if (value == nullptr) return {};
  const Json& list = list_of(*value, "soak_command");
  if (list.size() > kMostCommandWords) {
    not_a_summary("soak_command holds " + counted(static_cast<long long>(list.size()), "word") + ", more than " +
                  std::to_string(kMostCommandWords));
  }
  std::vector<std::string> words;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = "soak_command[" + std::to_string(i) + "]";
    std::string word = text_of(list[i], path);
    if (word.empty() || word.size() > kLongestCommandWord) {
      not_a_summary(path + " is " + value_text(list[i]) + ", not a word of a command");
    }
    words.push_back(std::move(word));
  }
  return words;
}

void write_origin(Json& json, const SoakOrigin& origin) {
  json["soak_id"] = origin.soak_id;
  json["soaks"] = origin.soaks;
  json["soak_ids"] = origin.soak_ids;
  json["machines"] = origin.machines;
  json["hosts"] = origin.hosts;
  json["seeds"] = origin.seeds;
  json["check"] = origin.check;
  json["check_sha256"] = text_or_null(origin.check_sha256);
  json["target"] = origin.target;
  json["target_sha256"] = text_or_null(origin.target_sha256);
  json["target_sha256_covers"] = origin.target_kind ? Json(target_kind_name(*origin.target_kind)) : Json();
  json["target_id"] = optional_json(origin.target_id);
  json["soak_command"] = origin.soak_command;
}

void read_origin(const Json& json, SoakOrigin& origin) {
  origin.soak_id = soak_id_of(member(json, "soak_id", ""), "soak_id");
  origin.soaks = count_of(member(json, "soaks", ""), "soaks", 1);
  const Json& ids = list_of(member(json, "soak_ids", ""), "soak_ids");
  const Json& seeds = list_of(member(json, "seeds", ""), "seeds");
  for (const auto& [list, key, noun] : {std::tuple(&ids, "soak_ids", "id"), std::tuple(&seeds, "seeds", "seed")}) {
    if (list->size() != static_cast<std::size_t>(origin.soaks)) {
      not_a_summary(std::string(key) + " holds " + counted(static_cast<long long>(list->size()), noun) +
                    ", not one for each of its " + counted(origin.soaks, "soak"));
    }
  }
  origin.soak_ids.clear();
  origin.seeds.clear();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string id = soak_id_of(ids[i], "soak_ids[" + std::to_string(i) + "]");
    if (std::find(origin.soak_ids.begin(), origin.soak_ids.end(), id) != origin.soak_ids.end()) {
      not_a_summary("soak_ids holds " + id + " twice");
    }
    origin.soak_ids.push_back(std::move(id));
    origin.seeds.push_back(seed_of(seeds[i], "seeds[" + std::to_string(i) + "]"));
  }
  origin.machines = names_of(json, "machines", origin.soaks);
  origin.hosts = names_of(json, "hosts", origin.soaks);
  origin.check = text_of(member(json, "check", ""), "check");
  origin.check_sha256 = digest_of(json, "check_sha256");
  origin.target = text_of(member(json, "target", ""), "target");
  origin.target_sha256 = digest_of(json, "target_sha256");
  origin.target_kind = target_kind_of(json, origin.target_sha256);
  origin.target_id = target_id_of(json);
  origin.soak_command = soak_command_of(json);
}

Json kept_failures_json(const std::vector<KeptFailures>& kept_failures) {
  Json list = Json::array();
  for (const KeptFailures& kept : kept_failures) {
    list.push_back({{"soak", kept.soak_id},
                    {"host", kept.host},
                    {"directory", kept.directory.string()},
                    {"first_run", optional_json(kept.first_run)}});
  }
  return list;
}

// Absent from summaries written before it was kept.
std::optional<int> first_run_of(const Json& kept, const std::string& path) {
  const Json* run = nullable(kept, "first_run");
  if (run == nullptr) return std::nullopt;
  return count_of(*run, path + ".first_run", 1);
}

std::vector<KeptFailures> kept_failures_of(const Json& json, const SoakOrigin& origin) {
  const Json& list = list_of(member(json, "kept_failures", ""), "kept_failures");
  std::vector<KeptFailures> kept_failures;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = "kept_failures[" + std::to_string(i) + "]";
    const Json& kept = object_of(list[i], path);
    KeptFailures entry{.soak_id = soak_id_of(member(kept, "soak", path), path + ".soak"),
                       .host = text_of(member(kept, "host", path), path + ".host"),
                       .directory = text_of(member(kept, "directory", path), path + ".directory"),
                       .first_run = first_run_of(kept, path)};
    const auto& ids = origin.soak_ids;
    if (std::find(ids.begin(), ids.end(), entry.soak_id) == ids.end()) {
      not_a_summary(path + ".soak is " + entry.soak_id + ", none of its soaks");
    }
    kept_failures.push_back(std::move(entry));
  }
  return kept_failures;
}

// ---- how the soak held and ordered mailbox operations

Json scheduling_json(const SoakScheduling& scheduling) {
  return {{"held_by", scheduling.held_by},
          {"schedule", scheduling.schedule},
          {"max_preemptions", scheduling.max_preemptions},
          {"schedules_total", optional_json(scheduling.schedules_total)},
          {"schedules_run", scheduling.schedules_run},
          {"notifications", scheduling.notifications}};
}

SoakScheduling scheduling_of(const Json& json, const SoakSummary& summary) {
  const Json& scheduling = object_of(member(json, "scheduling", ""), "scheduling");
  SoakScheduling into;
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
  const int scheduled = chosen_for_forcing(summary);
  if (into.schedules_run > scheduled) {
    not_a_summary("scheduling.schedules_run is " + std::to_string(into.schedules_run) + ", more than its " +
                  counted(scheduled, "scheduled run"));
  }
  if (into.schedules_total && *into.schedules_total < into.schedules_run) {
    not_a_summary("scheduling.schedules_total is " + std::to_string(*into.schedules_total) + ", fewer than the " +
                  std::to_string(into.schedules_run) + " run");
  }
  if (into.schedules_total && summary.origin.soaks > 1) {
    not_a_summary("scheduling.schedules_total is set for " + counted(summary.origin.soaks, "soak") +
                  ": only one soak's search counts its schedules");
  }
  return into;
}

// ---- a replay of a kept run

// How many runs of the replay failed as the kept run did; nullopt when its
// record does not say how that failed.
std::optional<int> same_kind(const SoakSummary& summary) {
  if (!summary.replay || !summary.replay->kind) return std::nullopt;
  return summary.tally.failure_kinds().at(std::string(failure_kind_key(*summary.replay->kind)));
}

Json replay_json(const SoakSummary& summary) {
  if (!summary.replay) return nullptr;
  const ReplayOf& replay = *summary.replay;
  return {{"run", replay.run},
          {"file", replay.file.string()},
          {"forcing", replay.forcing},
          {"failure_kind", replay.kind ? Json(std::string(failure_kind_key(*replay.kind))) : Json()},
          {"failed", summary.tally.failed()},
          {"deciding_pair", optional_json(replay.deciding_pair)},
          {"deciding_choice", optional_json(replay.deciding_choice)},
          {"environment_differs", optional_json(replay.environment_differs)},
          {"same_kind", optional_json(same_kind(summary))}};
}

std::optional<ReplayOf> replay_of_summary(const Json& json, const SoakTally& tally) {
  const Json* replay = nullable(json, "replay");
  if (replay == nullptr) {
    member(json, "replay", "");
    return std::nullopt;
  }
  object_of(*replay, "replay");
  ReplayOf of{.run = count_of(member(*replay, "run", "replay"), "replay.run", 1),
              .file = text_of(member(*replay, "file", "replay"), "replay.file"),
              .forcing = text_of(member(*replay, "forcing", "replay"), "replay.forcing"),
              .kind = std::nullopt,
              .deciding_pair = std::nullopt,
              .deciding_choice = std::nullopt,
              .environment_differs = std::nullopt};
  if (const Json* pair = nullable(*replay, "deciding_pair")) of.deciding_pair = text_of(*pair, "replay.deciding_pair");
  if (const Json* choice = nullable(*replay, "deciding_choice")) {
    of.deciding_choice = static_cast<std::size_t>(count_of(*choice, "replay.deciding_choice"));
  }
  if (const Json* differs = nullable(*replay, "environment_differs")) {
    of.environment_differs = text_of(*differs, "replay.environment_differs");
  }
  const Json& kind = member(*replay, "failure_kind", "replay");
  if (!kind.is_null()) {
    of.kind = kind.is_string() ? failure_kind_of_key(kind.get<std::string>()) : std::nullopt;
    if (!of.kind) not_a_summary("replay.failure_kind is " + value_text(kind) + ", not null or a key of failure_kinds");
  }
  const int failed = tally.failed();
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

}  // namespace

void to_json(nlohmann::json& json, const SoakSummary& summary) {
  json = drawn_from_tallies(summary);
  write_settings(json, summary);
  json["replay"] = replay_json(summary);
  json["warnings"] = summary_warnings(summary);
  json["kept_failures"] = kept_failures_json(summary.kept_failures);
  json["scheduling"] = scheduling_json(summary.scheduling);
  write_origin(json, summary.origin);
  json["parts"] = parts_json(summary);
}

void from_json(const nlohmann::json& json, SoakSummary& summary) {
  object_of(json, "summary");
  read_parts(json, summary);
  read_settings(json, summary);
  read_origin(json, summary.origin);
  summary.kept_failures = kept_failures_of(json, summary.origin);
  summary.scheduling = scheduling_of(json, summary);
  summary.replay = replay_of_summary(json, summary.tally);
}

nlohmann::json summary_json(const SoakSummary& summary) { return summary; }

}  // namespace shr::tools
