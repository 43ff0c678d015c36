#include "kept_run.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "common/read_file.hpp"

namespace shr::tools {
namespace {

// Replays read run-N.json files that a soak wrote, a kept report and all;
// far more than that is not one.
constexpr std::uintmax_t kLargestKeptRun = 64 << 20;

std::runtime_error cannot_replay(const std::filesystem::path& file, const std::string& why) {
  return std::runtime_error("cannot replay " + file.string() + ": " + why);
}

std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

std::optional<double> number_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::string text_at(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// In the words of the summary's replay line.
std::string forcing_of(const nlohmann::json& soak, double chosen) {
  const std::string not_stopped = text_at(soak, "not_stopped_because");
  if (!not_stopped.empty()) return "chosen for forcing at " + ms_text(chosen) + " ms, not stopped: " + not_stopped;
  if (const auto offset = number_at(soak, "offset_ms")) return resumed_at_offset(*offset);
  const std::string because = text_at(soak, "resumed_because");
  return "aimed at " + ms_text(chosen) + " ms, resumed when " + (because.empty() ? "the run ended" : because);
}

}  // namespace

nlohmann::json soak_object(const KeptRun& run) {
  nlohmann::json soak = run.forced ? record_json(*run.forced) : nlohmann::json::object();
  soak["run"] = run.run;
  soak["mode"] = perturb_name(run.forced ? Perturb::contend : Perturb::none);
  soak["seed"] = run.seed;
  soak["failure_kind"] = run.kind ? nlohmann::json(std::string(failure_kind_key(*run.kind))) : nlohmann::json();
  return soak;
}

std::string kept_report_text(const std::optional<std::string>& report, const KeptRun& run) {
  nlohmann::json kept = report ? nlohmann::json::parse(*report, nullptr, false) : nlohmann::json::object();
  if (!kept.is_object()) kept = {{"report", *report}};
  kept["soak"] = soak_object(run);
  // The target's output in a failure message need not be UTF-8.
  return kept.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Replay read_replay(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw cannot_replay(file, error.message());
  if (size > kLargestKeptRun) throw cannot_replay(file, "larger than any kept run");
  std::string text;
  try {
    text = shr::common::read_file(file);
  } catch (const std::system_error& read_error) {
    throw cannot_replay(file, read_error.code().message());
  }
  const nlohmann::json kept = nlohmann::json::parse(text, nullptr, false);
  if (kept.is_discarded() || !kept.is_object()) throw cannot_replay(file, "not a JSON object");
  const auto soak = kept.find("soak");
  if (soak == kept.end() || !soak->is_object()) throw cannot_replay(file, "no \"soak\" object: not a kept run");
  const auto run = number_at(*soak, "run");
  const auto mode = perturb_of(text_at(*soak, "mode"));
  if (!run || !mode || *mode == Perturb::mixed) throw cannot_replay(file, "its \"soak\" object lacks a run or a mode");
  Replay replay{.run = static_cast<int>(*run), .forced = *mode == Perturb::contend, .offset_ms = 0, .forcing = "a plain run",
                .kind = failure_kind_of_key(text_at(*soak, "failure_kind"))};
  if (replay.forced) {
    const auto chosen = number_at(*soak, "chosen_offset_ms");
    if (!chosen || std::fabs(*chosen) > kWidestOffsetMs) {
      throw cannot_replay(file, "its \"soak\" object lacks an offset from -1000 to 1000 ms");
    }
    replay.offset_ms = *chosen;
    replay.forcing = forcing_of(*soak, *chosen);
  }
  return replay;
}

}  // namespace shr::tools
