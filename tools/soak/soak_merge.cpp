#include "soak_merge.hpp"

#include <algorithm>
#include <system_error>

#include "common/read_file.hpp"
#include "resume_offset.hpp"
#include "run_record.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;

// A summary of a million runs holds some 60 MB of samples; far more than
// that is no soak summary.
constexpr std::uintmax_t kLargestSummary = std::uintmax_t{2} << 30;

struct Input {
  fs::path file;
  nlohmann::json json;
};

Input read_input(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) throw MergeRefused(file.string() + ": cannot be read: " + error.message());
  if (size > kLargestSummary) throw MergeRefused(file.string() + ": not a soak summary: larger than any");
  std::string text;
  try {
    text = shr::common::read_file(file);
  } catch (const std::system_error& read_error) {
    throw MergeRefused(file.string() + ": cannot be read: " + read_error.code().message());
  }
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) throw MergeRefused(file.string() + ": not a soak summary: not JSON");
  return {file, std::move(json)};
}

template <typename T>
T member(const Input& input, const char* key) {
  try {
    return input.json.at(key).get<T>();
  } catch (const nlohmann::json::exception&) {
    throw MergeRefused(input.file.string() + ": not a soak summary: " + key + " missing or malformed");
  }
}

SoakTally part(const Input& input, const char* group) {
  try {
    return SoakTally::from_json(input.json.at("parts").at(group));
  } catch (const nlohmann::json::exception&) {
    throw MergeRefused(input.file.string() + ": not a soak summary: parts." + group + " missing");
  } catch (const std::runtime_error& error) {
    throw MergeRefused(input.file.string() + ": not a soak summary: parts." + group + ": " + error.what());
  }
}

void add_input(SoakSummary& merged, const Input& input, bool first) {
  const auto check = member<std::string>(input, "check");
  const auto target = member<std::string>(input, "target");
  if (first) {
    merged.origin.check = check;
    merged.origin.target = target;
  } else if (check != merged.origin.check || target != merged.origin.target) {
    throw MergeRefused(input.file.string() + ": another check or vesk than the first file's (" + check +
                       " against " + target + ", not " + merged.origin.check + " against " +
                       merged.origin.target + ")");
  }
  merged.plain.merge(part(input, "none"));
  merged.forced.merge(part(input, "contend"));
  merged.not_stopped.merge(part(input, "not_stopped"));
  merged.seconds += member<double>(input, "seconds");
  merged.leftover_homes += member<int>(input, "leftover_isolated_homes");
  merged.leftover_processes += member<int>(input, "leftover_processes");
  for (const auto& host : member<std::vector<std::string>>(input, "hosts")) {
    if (std::find(merged.origin.hosts.begin(), merged.origin.hosts.end(), host) == merged.origin.hosts.end()) {
      merged.origin.hosts.push_back(host);
    }
  }
  const auto seeds = member<std::vector<std::uint64_t>>(input, "seeds");
  merged.origin.seeds.insert(merged.origin.seeds.end(), seeds.begin(), seeds.end());
  const auto perturb = perturb_of(member<std::string>(input, "perturb"));
  if (!perturb) throw MergeRefused(input.file.string() + ": not a soak summary: perturb malformed");
  if (first) merged.perturb = *perturb;
  if (*perturb != merged.perturb) merged.perturb = Perturb::mixed;
  const auto offset = input.json.find("offset_ms");
  const std::optional<double> fixed =
      offset != input.json.end() && offset->is_number() ? std::optional(offset->get<double>()) : std::nullopt;
  if (first) merged.fixed_offset_ms = fixed;
  if (fixed != merged.fixed_offset_ms) merged.fixed_offset_ms = std::nullopt;
}

}  // namespace

SoakSummary merge_soaks(const std::vector<fs::path>& files) {
  std::vector<Input> inputs;
  for (const fs::path& file : files) inputs.push_back(read_input(file));
  SoakSummary merged;
  merged.origin.soaks = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    add_input(merged, inputs[i], i == 0);
    merged.origin.soaks += member<int>(inputs[i], "soaks");
  }
  merged.tally.merge(merged.plain);
  merged.tally.merge(merged.forced);
  merged.tally.merge(merged.not_stopped);
  merged.seed = merged.origin.seeds.empty() ? 0 : merged.origin.seeds.front();
  if (!merged.fixed_offset_ms) merged.flip_offset_ms = estimate_flip(flip_outcomes(merged.forced));
  return merged;
}

}  // namespace shr::tools
