#include "soak/kept_failure_record.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <system_error>

#include "soak/kept_run.hpp"
#include "soak/run_report.hpp"
#include "soak/summary_value.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;

// The run's failure line and delivery latency, from its own report; none
// when the report cannot be read, since the record is drawn without them.
void read_run_report(const std::string& text, KeptFailureRecord& record) {
  try {
    const RunReport report = parse_run_report(text);
    record.failure = report.failure.value_or("");
    const auto latency = report.ms.find("delivery_latency");
    // An infinite or NaN latency fails this comparison too. It is left out and the record is still
    // drawn, as the latency is an extra.
    if (latency != report.ms.end() && std::fabs(latency->second) <= kMostMs) {
      record.delivery_latency_ms = latency->second;
    }
  } catch (const std::runtime_error&) {
  }
}

// The run number in a name "run-<N><extension>"; nullopt for another name.
std::optional<int> run_number(const std::string& name, const std::string& extension) {
  if (!name.starts_with("run-") || !name.ends_with(extension)) return std::nullopt;
  // "run-12.json" has 11 characters; less 4 for "run-" and 5 for ".json", 2 are left: "12". The
  // prefix and an extension starting with a dot cannot overlap, so the subtraction does not wrap.
  const std::string digits = name.substr(4, name.size() - 4 - extension.size());
  // Nine digits reach at most 999999999, which fits an int, so stoi below cannot overflow.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
    return std::nullopt;
  }
  return std::stoi(digits);
}

// The kept runs in `directory` by run number: whether each has its .json
// and its .txt.
struct KeptFiles {
  bool json = false;
  bool text = false;
};

// The map puts run 2 before run 10, whatever order the directory lists them in. After an error it
// may hold just part of the runs, so the caller must look at the error before using it.
std::map<int, KeptFiles> kept_files(const fs::path& directory, std::error_code& error) {
  std::map<int, KeptFiles> runs;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (const auto run = run_number(name, ".json")) runs[*run].json = true;
    if (const auto run = run_number(name, ".txt")) runs[*run].text = true;
  }
  return runs;
}

void find_in(const KeptFailures& kept, KeptFailuresFound& found) {
  std::error_code error;
  if (!fs::is_directory(kept.directory, error)) {
    found.unread.push_back(kept.directory.string() + " (soak " + kept.soak_id + ", host " + kept.host +
                           "): not found on this machine");
    return;
  }
  const std::map<int, KeptFiles> runs = kept_files(kept.directory, error);
  if (error) {
    found.unread.push_back(kept.directory.string() + ": " + error.message());
    return;
  }
  for (const auto& [run, files] : runs) {
    const fs::path file = kept_record(kept.directory, run);
    if (!files.json) {
      found.unread.push_back(file.string() + ": missing beside its run-" + std::to_string(run) + ".txt");
      continue;
    }
    if (found.records.size() >= kMostKeptFailuresDrawn) {
      ++found.not_drawn;
      continue;
    }
    try {
      KeptFailureRecord record = read_kept_failure(file);
      record.soak_id = kept.soak_id;
      record.host = kept.host;
      found.records.push_back(std::move(record));
    } catch (const std::exception& refused) {
      found.unread.push_back(file.string() + ": " + refused.what());
    }
  }
}

}  // namespace

KeptFailureRecord read_kept_failure(const fs::path& file) {
  // Read once, within bounds: the run's report is what the replay read.
  const nlohmann::json kept = read_kept_run(file);
  const Replay replay = read_replay(file, kept);
  const std::string text = kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  KeptFailureRecord record;
  record.file = file;
  record.run = replay.run;
  record.kind = replay.kind;
  record.forcing = replay.forcing;
  read_run_report(text, record);
  if (replay.forced) record.scheduled = replay.schedule;
  return record;
}

KeptFailuresFound find_kept_failures(const std::vector<KeptFailures>& kept) {
  KeptFailuresFound found;
  for (const KeptFailures& place : kept) find_in(place, found);
  return found;
}

}  // namespace shr::tools
