#include "soak/kept_run.hpp"

#include <cstdio>
#include <stdexcept>

#include "common/text.hpp"
#include "soak/json_file.hpp"
#include "soak/summary_value.hpp"

namespace shr::tools {
namespace {

std::runtime_error cannot_replay(const std::filesystem::path& file, const std::string& why) {
  return std::runtime_error("cannot replay " + common::shown(file.string()) + ": " + why);
}

// The member of the soak object, nullopt when absent or null.
const nlohmann::json* present(const nlohmann::json& soak, const char* key) {
  const auto found = soak.find(key);
  return found == soak.end() || found->is_null() ? nullptr : &*found;
}

// A member of another type counts as absent here instead of being refused.
std::string text_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<FailureKind> kind_of(const nlohmann::json& soak) {
  const nlohmann::json* kind = present(soak, "failure_kind");
  if (kind == nullptr) return std::nullopt;
  // A kind that is not a string is refused like an unknown word, with its value in the message.
  const auto known = kind->is_string() ? failure_kind_of_key(kind->get<std::string>()) : std::nullopt;
  if (!known) {
    throw std::runtime_error("soak.failure_kind is " + value_text(*kind) +
                             ", not null, lost, doubled_stream, doubled_hook_check, both or no_verdict");
  }
  return known;
}

// What the soak object says, every value read as summary_value.hpp says;
// throws std::runtime_error with what is wrong.
Replay replay_of(const nlohmann::json& soak) {
  const nlohmann::json* run = present(soak, "run");
  const auto mode = perturb_of(text_at(soak, "mode"));
  if (run == nullptr || !mode || *mode == Perturb::mixed) {
    throw std::runtime_error("its \"soak\" object lacks a run or a mode");
  }
  Replay replay{.run = count_of(*run, "soak.run", 1), .forced = *mode == Perturb::contend, .schedule = {},
                .forcing = "a plain run", .kind = kind_of(soak), .environment = std::nullopt};
  if (replay.forced) {
    const nlohmann::json* schedule = present(soak, "schedule");
    if (schedule == nullptr || !schedule->is_object()) throw std::runtime_error("its \"soak\" object lacks a schedule");
    try {
      replay.schedule = record_from_json(*schedule);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string("soak.schedule is ") + error.what());
    }
    replay.forcing = describe(replay.schedule);
  }
  if (const nlohmann::json* environment = present(soak, "environment")) {
    replay.environment = environment_from_json(*environment);
  }
  return replay;
}

}  // namespace

nlohmann::json soak_object(const KeptRun& run) {
  nlohmann::json soak = nlohmann::json::object();
  if (run.scheduled) soak["schedule"] = record_json(*run.scheduled);
  soak["run"] = run.run;
  soak["mode"] = perturb_name(run.scheduled ? Perturb::contend : Perturb::none);
  soak["seed"] = run.seed;
  soak["failure_kind"] = run.kind ? nlohmann::json(std::string(failure_kind_key(*run.kind))) : nlohmann::json();
  soak["environment"] = environment_json(run.environment);
  return soak;
}

std::string kept_report_text(const std::optional<std::string>& report, const KeptRun& run) {
  nlohmann::json kept = nlohmann::json::object();
  if (report) {
    try {
      kept = parse_bounded_json(*report);
    } catch (const JsonFileRefused&) {
      kept = nullptr;
    }
  }
  if (!kept.is_object()) kept = {{"report", *report}};
  kept["soak"] = soak_object(run);
  // The target's output in a failure message need not be UTF-8.
  return kept.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

nlohmann::json read_kept_run(const std::filesystem::path& file) {
  nlohmann::json kept;
  try {
    kept = read_json_file(file);
  } catch (const JsonFileRefused& error) {
    throw cannot_replay(file, error.why() == JsonFileRefused::Why::not_json ? "not a JSON object" : error.what());
  }
  if (!kept.is_object()) throw cannot_replay(file, "not a JSON object");
  return kept;
}

Replay read_replay(const std::filesystem::path& file) { return read_replay(file, read_kept_run(file)); }

Replay read_replay(const std::filesystem::path& file, const nlohmann::json& kept) {
  const auto soak = kept.find("soak");
  if (soak == kept.end() || !soak->is_object()) throw cannot_replay(file, "no \"soak\" object: not a kept run");
  try {
    return replay_of(*soak);
  } catch (const std::runtime_error& error) {
    const std::string what = error.what();
    throw cannot_replay(file, what.starts_with("its ") ? what : "its " + what);
  }
}

}  // namespace shr::tools
