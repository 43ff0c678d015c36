#include "soak/junit_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "common/text.hpp"
#include "soak/run_record.hpp"

namespace shr::tools {
namespace {

namespace fs = std::filesystem;

// What a testcase that did not pass holds: a <failure> (a run, or a shard,
// whose runs failed) or an <error> (the soak itself is no pass).
struct JunitOutcome {
  enum class Element { failure, error } element = Element::failure;
  std::string type;
  std::string message;
  std::string text;
};

struct JunitCase {
  std::string classname;
  std::string name;
  double seconds = 0;
  std::optional<JunitOutcome> outcome;
};

struct JunitSuite {
  std::string name;
  std::optional<std::string> hostname;
  double seconds = 0;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JunitCase> cases;
};

// Seconds as xs:decimal takes them: no exponent, no sign, no NaN.
std::string junit_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string junit_attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_escaped(value, XmlPlace::attribute) + "\"";
}

const char* element_name(JunitOutcome::Element element) {
  return element == JunitOutcome::Element::failure ? "failure" : "error";
}

std::string junit_case(const JunitCase& test) {
  std::string xml = "    <testcase" + junit_attribute("classname", test.classname) + junit_attribute("name", test.name) +
                    junit_attribute("time", junit_seconds(test.seconds));
  if (!test.outcome) return xml + "/>\n";
  const char* element = element_name(test.outcome->element);
  xml += ">\n      <" + std::string(element) + junit_attribute("type", test.outcome->type) +
         junit_attribute("message", test.outcome->message) + ">" + xml_escaped(test.outcome->text, XmlPlace::text) +
         "</" + element + ">\n";
  return xml + "    </testcase>\n";
}

// The counts a suite and the root both carry, taken from the testcases
// themselves so that they cannot disagree with them.
std::string junit_counts(const JunitSuite& suite) {
  const auto holding = [&suite](JunitOutcome::Element element) {
    return std::count_if(suite.cases.begin(), suite.cases.end(), [element](const JunitCase& test) {
      return test.outcome && test.outcome->element == element;
    });
  };
  return junit_attribute("tests", std::to_string(suite.cases.size())) +
         junit_attribute("failures", std::to_string(holding(JunitOutcome::Element::failure))) +
         junit_attribute("errors", std::to_string(holding(JunitOutcome::Element::error))) +
         junit_attribute("skipped", "0") + junit_attribute("time", junit_seconds(suite.seconds));
}

std::string junit_document(const JunitSuite& suite) {
  const std::string counts = junit_counts(suite);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" + junit_attribute("name", suite.name) +
                    counts + ">\n  <testsuite" + junit_attribute("name", suite.name) + counts;
  if (suite.hostname) xml += junit_attribute("hostname", *suite.hostname);
  xml += ">\n    <properties>\n";
  for (const auto& [name, value] : suite.properties) {
    xml += "      <property" + junit_attribute("name", name) + junit_attribute("value", value) + "/>\n";
  }
  xml += "    </properties>\n";
  for (const JunitCase& test : suite.cases) xml += junit_case(test);
  return xml + "  </testsuite>\n</testsuites>\n";
}

std::string joined(const std::vector<std::string>& words, std::string_view between = " ") {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? std::string() : std::string(between)) + word;
  return text;
}

std::vector<std::pair<std::string, std::string>> junit_properties(const SoakSummary& summary) {
  const SoakOrigin& origin = summary.origin;
  std::vector<std::string> seeds;
  for (const std::uint64_t seed : origin.seeds) seeds.push_back(std::to_string(seed));
  std::vector<std::pair<std::string, std::string>> properties{
      {"soak_id", origin.soak_id},
      {"soak_ids", joined(origin.soak_ids)},
      {origin.seeds.size() == 1 ? "seed" : "seeds", joined(seeds)},
      {"perturb", perturb_name(summary.perturb)},
      {"check", origin.check},
      {"check_sha256", origin.check_sha256},
      {"target", origin.target},
      {"target_sha256", origin.target_sha256},
      {"hosts", joined(origin.hosts)}};
  if (origin.target_id) properties.emplace_back("target_id", *origin.target_id);
  for (const KeptFailures& kept : summary.kept_failures) {
    properties.emplace_back("kept_failures", kept.host + ":" + kept.directory.string());
  }
  return properties;
}

std::string classname_of(const std::string& soak_id) { return "soak." + soak_id.substr(0, 8); }

JunitOutcome run_failure(const SoakSummary& summary, const JunitRun& run) {
  const FailureKind kind = run.kind.value_or(FailureKind::no_verdict);
  std::string text = std::string(failure_kind_text(kind)) + ": " + run.failure + "\n";
  if (run.kept) {
    fs::path output = *run.kept;
    output.replace_extension(".txt");
    text += "kept record: " + run.kept->string() + "\nkept output: " + output.string() +
            "\nreplay: " + replay_command(summary.origin, *run.kept) + "\n";
  } else {
    text += "kept record: none\n";
  }
  return {.element = JunitOutcome::Element::failure,
          .type = std::string(failure_kind_key(kind)),
          .message = run.failure,
          .text = std::move(text)};
}

JunitCase soak_error(const std::string& classname, std::string name, std::string type, std::string message) {
  return {.classname = classname,
          .name = std::move(name),
          .seconds = 0,
          .outcome = JunitOutcome{.element = JunitOutcome::Element::error,
                                  .type = std::move(type),
                                  .message = message,
                                  .text = message}};
}

// The summary's own warning that starts with `start`, without "warning: ".
std::string warning_starting(const SoakSummary& summary, std::string_view start) {
  const auto unwarned = [](std::string_view line) {
    return std::string(line.starts_with("warning: ") ? line.substr(9) : line);
  };
  for (const std::string& line : summary_warnings(summary)) {
    if (line.starts_with(start)) return unwarned(line);
  }
  return unwarned(start);
}

std::string leftovers_text(const SoakSummary& summary) {
  return "leftover isolated homes: " + std::to_string(summary.leftover_homes) +
         "; leftover processes: " + std::to_string(summary.leftover_processes);
}

bool left_anything(const SoakSummary& summary) {
  return summary.leftover_homes != 0 || summary.leftover_processes != 0;
}

void add_never_staged(std::vector<JunitCase>& cases, const SoakSummary& summary, const std::string& classname) {
  if (!race_never_staged(summary)) return;
  cases.push_back(soak_error(classname, "race-staged", "never_staged", warning_starting(summary, kNeverStaged)));
}

// "3 of 40 runs failed: both 2, lost 1", most first; and the kind that
// names the shard's failure.
std::pair<FailureKind, std::string> failed_runs_text(const SoakTally& tally) {
  std::vector<std::pair<FailureKind, int>> kinds;
  for (const FailureKind kind : kFailureKinds) {
    const auto found = tally.failure_kinds().find(std::string(failure_kind_key(kind)));
    if (found != tally.failure_kinds().end() && found->second > 0) kinds.emplace_back(kind, found->second);
  }
  std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text = std::to_string(tally.failed()) + " of " + std::to_string(tally.runs()) + " runs failed";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    text += (i == 0 ? ": " : ", ") + std::string(failure_kind_key(kinds[i].first)) + " " +
            std::to_string(kinds[i].second);
  }
  return {kinds.empty() ? FailureKind::no_verdict : kinds.front().first, text};
}

// Where the shard kept its failing runs, and how to replay the first.
std::string kept_text(const SoakSummary& shard) {
  std::string text;
  for (const KeptFailures& kept : shard.kept_failures) {
    text += "kept on " + kept.host + ": " + kept.directory.string() + "\n";
    if (const auto replay = first_replay(shard.origin, kept)) text += "replay: " + *replay + "\n";
  }
  return text;
}

JunitCase shard_case(const MergeInput& input) {
  const SoakSummary& shard = input.summary;
  JunitCase test{.classname = classname_of(shard.origin.soak_id),
                 .name = common::shown(input.file.string()),
                 .seconds = shard.seconds,
                 .outcome = std::nullopt};
  std::vector<std::string> problems;
  if (shard.interrupted_by) problems.push_back("interrupted by " + signal_name(*shard.interrupted_by));
  if (left_anything(shard)) problems.push_back(leftovers_text(shard));
  if (shard.tally.failed() > 0) {
    const auto [kind, failed] = failed_runs_text(shard.tally);
    problems.insert(problems.begin(), failed);
    const std::string message = joined(problems, "; ");
    test.outcome = JunitOutcome{.element = JunitOutcome::Element::failure,
                                .type = std::string(failure_kind_key(kind)),
                                .message = message,
                                .text = message + "\n" + kept_text(shard)};
  } else if (!problems.empty()) {
    const std::string message = joined(problems, "; ");
    test.outcome = JunitOutcome{.element = JunitOutcome::Element::error,
                                .type = shard.interrupted_by ? "interrupted" : "leftovers",
                                .message = message,
                                .text = message};
  }
  return test;
}

}  // namespace

std::string xml_escaped(std::string_view text, XmlPlace place) {
  const std::string decoded = common::decode_utf8_lossy(text);
  std::string xml;
  xml.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': xml += "&amp;"; continue;
      case '<': xml += "&lt;"; continue;
      case '>': xml += "&gt;"; continue;
      case '"': xml += "&quot;"; continue;
      case '\'': xml += "&apos;"; continue;
      case '\r': xml += "&#13;"; continue;
      case '\t': xml += place == XmlPlace::attribute ? "&#9;" : "\t"; continue;
      case '\n': xml += place == XmlPlace::attribute ? "&#10;" : "\n"; continue;
      default: break;
    }
    char shown[16];
    if (byte < 0x20) {
      std::snprintf(shown, sizeof shown, "\\u{%x}", byte);
      xml += shown;
    } else if (byte == 0xef && i + 2 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) == 0xbf &&
               (static_cast<unsigned char>(decoded[i + 2]) & 0xfe) == 0xbe) {
      // U+FFFE and U+FFFF: no character of XML 1.0.
      xml += static_cast<unsigned char>(decoded[i + 2]) == 0xbe ? "\\u{fffe}" : "\\u{ffff}";
      i += 2;
    } else {
      xml += c;
    }
  }
  return xml;
}

std::string soak_junit(const SoakSummary& summary, std::vector<JunitRun> runs) {
  std::sort(runs.begin(), runs.end(), [](const JunitRun& a, const JunitRun& b) { return a.index < b.index; });
  const std::string classname = classname_of(summary.origin.soak_id);
  JunitSuite suite{.name = "soak",
                   .hostname = summary.origin.hosts.empty() ? std::nullopt
                                                             : std::optional(summary.origin.hosts.front()),
                   .seconds = summary.seconds,
                   .properties = junit_properties(summary),
                   .cases = {}};
  for (const JunitRun& run : runs) {
    suite.cases.push_back({.classname = classname,
                           .name = "run-" + std::to_string(run.index),
                           .seconds = run.seconds,
                           .outcome = run.kind ? std::optional(run_failure(summary, run)) : std::nullopt});
  }
  if (summary.interrupted_by) {
    suite.cases.push_back(
        soak_error(classname, "interrupted", "interrupted", warning_starting(summary, "warning: the soak was interrupted")));
  }
  if (left_anything(summary)) {
    suite.cases.push_back(soak_error(classname, "leftovers", "leftovers", leftovers_text(summary)));
  }
  add_never_staged(suite.cases, summary, classname);
  return junit_document(suite);
}

std::string merge_junit(const SoakSummary& merged, const std::vector<MergeInput>& inputs) {
  JunitSuite suite{.name = "soak merge",
                   .hostname = std::nullopt,
                   .seconds = merged.seconds,
                   .properties = junit_properties(merged),
                   .cases = {}};
  for (const MergeInput& input : inputs) suite.cases.push_back(shard_case(input));
  add_never_staged(suite.cases, merged, classname_of(merged.origin.soak_id));
  return junit_document(suite);
}

}  // namespace shr::tools
