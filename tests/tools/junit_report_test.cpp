// The soak's JUnit report read back as a CI system reads it: the counts of
// the root and its suite those of the testcases, one testcase per run (or
// per shard of a merge) with its failure's kind, line and kept record, an
// <error> for a soak that is no pass whatever its runs say, and every text
// one that XML 1.0 holds.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "soak/junit_report.hpp"

namespace {

using shr::tools::FailureKind;
using shr::tools::JunitRun;
using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::xml_escaped;
using shr::tools::XmlPlace;

// One element of the report as read back: its name, attributes with their
// entities entities_resolved, its text, and the index of its parent (-1 for the root).
struct ReadElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  int parent = -1;
};

std::string entities_resolved(const std::string& xml) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#9;", "\t"}, {"&#10;", "\n"}, {"&#13;", "\r"}};
  std::string text = xml;
  for (const auto& [entity, character] : kEntities) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  for (std::size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1)) {
    text.replace(at, 5, "&");
  }
  return text;
}

// A reader of the report's own shape: elements, attributes in double
// quotes, text; a tag that does not close its parent fails the test.
std::vector<ReadElement> read_junit_report(const std::string& xml) {
  static const std::regex kTag(R"re(<(/?)([A-Za-z][\w-]*)((?:\s+[\w-]+="[^"<]*")*)\s*(/?)>)re");
  static const std::regex kAttribute(R"re(([\w-]+)="([^"]*)")re");
  std::vector<ReadElement> elements;
  std::vector<int> open;
  const std::string body = xml.substr(xml.find("?>") + 2);
  std::size_t last = 0;
  for (auto tag = std::sregex_iterator(body.begin(), body.end(), kTag); tag != std::sregex_iterator(); ++tag) {
    const std::smatch& match = *tag;
    if (!open.empty()) elements[open.back()].text += entities_resolved(body.substr(last, match.position() - last));
    last = match.position() + match.length();
    if (match[1] == "/") {
      EXPECT_FALSE(open.empty()) << match.str();
      if (open.empty()) return elements;
      EXPECT_EQ(elements[open.back()].name, match[2].str());
      open.pop_back();
      continue;
    }
    ReadElement element{.name = match[2], .attributes = {}, .text = {}, .parent = open.empty() ? -1 : open.back()};
    const std::string attributes = match[3];
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), kAttribute); a != std::sregex_iterator(); ++a) {
      element.attributes[(*a)[1]] = entities_resolved((*a)[2]);
    }
    elements.push_back(element);
    if (match[4] != "/") open.push_back(static_cast<int>(elements.size()) - 1);
  }
  EXPECT_TRUE(open.empty()) << "unclosed elements";
  return elements;
}

// A testcase as the report shows it: name, and its <failure> or <error>.
struct ReadCase {
  std::string name;
  std::string outcome;  // "", "failure" or "error"
  std::string type;
  std::string message;
  std::string text;
};

// The testcases, once the root's and the suite's counts have been checked
// against them.
std::vector<ReadCase> junit_cases_of(const std::string& xml) {
  const std::vector<ReadElement> elements = read_junit_report(xml);
  std::vector<ReadCase> cases;
  if (elements.empty()) return cases;
  EXPECT_EQ(elements[0].name, "testsuites");
  std::map<std::string, int> counts{{"tests", 0}, {"failures", 0}, {"errors", 0}, {"skipped", 0}};
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].name == "testcase") {
      EXPECT_EQ(elements[elements[i].parent].name, "testsuite");
      cases.push_back({.name = elements[i].attributes.at("name"), .outcome = {}, .type = {}, .message = {}, .text = {}});
      ++counts["tests"];
      EXPECT_TRUE(elements[i].attributes.contains("classname"));
      EXPECT_TRUE(std::regex_match(elements[i].attributes.at("time"), std::regex(R"(\d+\.\d{3})")));
    }
    if (elements[i].name == "failure" || elements[i].name == "error") {
      EXPECT_EQ(elements[elements[i].parent].name, "testcase");
      EXPECT_EQ(cases.back().outcome, "") << "a testcase with two outcomes";
      cases.back() = {.name = cases.back().name,
                      .outcome = elements[i].name,
                      .type = elements[i].attributes.at("type"),
                      .message = elements[i].attributes.at("message"),
                      .text = elements[i].text};
      ++counts[elements[i].name == "failure" ? "failures" : "errors"];
    }
  }
  for (const int level : {0, 1}) {
    for (const auto& [count, value] : counts) {
      EXPECT_EQ(elements[level].attributes.at(count), std::to_string(value)) << elements[level].name << " " << count;
    }
  }
  EXPECT_EQ(elements[0].attributes.at("time"), elements[1].attributes.at("time"));
  return cases;
}

RunRecord junit_record(int index, std::optional<std::string> verdict, bool failed, std::string failure = {}) {
  return RunRecord{.index = index,
                   .failed = failed,
                   .verdict = std::move(verdict),
                   .ms = {},
                   .failure = std::move(failure),
                   .scheduled = std::nullopt};
}

// A soak of `records`, every one plain, named with `soak_id`.
SoakSummary junit_summary_of(const std::vector<RunRecord>& records, const std::string& soak_id = std::string(32, 'a')) {
  SoakSummary summary = shr::tools::empty_summary(soak_id);
  for (const RunRecord& record : records) shr::tools::count_run(summary, record);
  summary.seconds = 12.5;
  summary.origin.soak_id = soak_id;
  summary.origin.soak_ids = {soak_id};
  summary.origin.hosts = {"host-a"};
  summary.origin.seeds = {7};
  summary.origin.soak_command = {"/opt/soak"};
  return summary;
}

JunitRun junit_run(const RunRecord& record, std::optional<std::filesystem::path> kept = std::nullopt) {
  return {.index = record.index,
          .seconds = 0.25,
          .kind = shr::tools::failure_kind(record),
          .failure = record.failure,
          .kept = std::move(kept)};
}

TEST(JunitEscapes, HoldsEveryTextAsXmlDoes) {
  const struct {
    const char* what;
    std::string text;
    std::string attribute;
    std::string element_text;
  } cases[] = {
      {"markup", "<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;", "&lt;a &amp; &quot;b&quot; &apos;c&apos;&gt;"},
      {"an entity as text", "&amp;", "&amp;amp;", "&amp;amp;"},
      {"white space", "a\tb\nc\r", "a&#9;b&#10;c&#13;", "a\tb\nc&#13;"},
      {"terminal codes", "\x1b]0;pwned\x07\x1b[2J", "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J", "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J"},
      {"a NUL", std::string("a\0b", 3), "a\\u{0}b", "a\\u{0}b"},
      {"no UTF-8", "a\xff\xc3z", "a\xef\xbf\xbd\xef\xbf\xbdz", "a\xef\xbf\xbd\xef\xbf\xbdz"},
      {"noncharacters", "\xef\xbf\xbe\xef\xbf\xbf", "\\u{fffe}\\u{ffff}", "\\u{fffe}\\u{ffff}"},
      {"what XML holds", "é \x7f \xf0\x9f\x90\x9b \xef\xbf\xbd", "é \x7f \xf0\x9f\x90\x9b \xef\xbf\xbd",
       "é \x7f \xf0\x9f\x90\x9b \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(xml_escaped(c.text, XmlPlace::attribute), c.attribute);
    EXPECT_EQ(xml_escaped(c.text, XmlPlace::text), c.element_text);
  }
}

// What a soak's report holds, for soaks that each show one way to get it
// wrong: counts that miss a testcase, a kept record the reader cannot
// find, a soak cut short or leaving processes behind that reads as a pass.
TEST(JunitSoakReport, HasOneTestcasePerRunAndSaysWhatIsNoPass) {
  const RunRecord passed = junit_record(1, "stream", false);
  const RunRecord both = junit_record(2, "both", true, "delivered_on is both <x & y>");
  const RunRecord lost = junit_record(3, "neither", true, "delivered_on is neither");
  const std::filesystem::path kept = "/keep/soak-1/run-2.json";
  const auto interrupted = [&] {
    SoakSummary summary = junit_summary_of({passed});
    summary.interrupted_by = SIGINT;
    return summary;
  }();
  const auto left_behind = [&] {
    SoakSummary summary = junit_summary_of({passed});
    summary.leftover_processes = 2;
    return summary;
  }();
  const auto never_staged = [&] {
    SoakSummary summary = junit_summary_of({passed});
    summary.perturb = shr::tools::Perturb::contend;
    summary.scheduling.held_by = "nothing: the kernel refused the filter";
    return summary;
  }();
  const struct {
    const char* what;
    SoakSummary summary;
    std::vector<JunitRun> runs;
    std::vector<ReadCase> cases;
  } cases[] = {
      {"runs out of order, two failed, one kept",
       junit_summary_of({passed, both, lost}),
       {junit_run(lost), junit_run(both, kept), junit_run(passed)},
       {{"run-1", "", "", "", ""},
        {"run-2", "failure", "both", "delivered_on is both <x & y>",
         "delivered on both paths: delivered_on is both <x & y>\nkept record: /keep/soak-1/run-2.json\n"
         "kept output: /keep/soak-1/run-2.txt\nreplay: /opt/soak --replay /keep/soak-1/run-2.json\n"},
        {"run-3", "failure", "lost", "delivered_on is neither",
         "lost (on neither path): delivered_on is neither\nkept record: none\n"}}},
      {"interrupted",
       interrupted,
       {junit_run(passed)},
       {{"run-1", "", "", "", ""},
        {"interrupted", "error", "interrupted",
         "the soak was interrupted by SIGINT: a soak cut short is no pass, whatever its runs say",
         "the soak was interrupted by SIGINT: a soak cut short is no pass, whatever its runs say"}}},
      {"left processes behind",
       left_behind,
       {junit_run(passed)},
       {{"run-1", "", "", "", ""},
        {"leftovers", "error", "leftovers", "leftover isolated homes: 0; leftover processes: 2",
         "leftover isolated homes: 0; leftover processes: 2"}}},
      {"never staged the race",
       never_staged,
       {junit_run(passed)},
       {{"run-1", "", "", "", ""},
        {"race-staged", "error", "never_staged",
         "the race was never staged: no run could be scheduled, every run was plain: mailbox operations held by "
         "nothing: the kernel refused the filter",
         "the race was never staged: no run could be scheduled, every run was plain: mailbox operations held by "
         "nothing: the kernel refused the filter"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = shr::tools::soak_junit(c.summary, c.runs);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"soak\"")) << xml;
    EXPECT_TRUE(xml.find(" classname=\"soak.aaaaaaaa\" name=\"run-1\" time=\"0.250\"") != std::string::npos) << xml;
    EXPECT_TRUE(xml.find("<property name=\"seed\" value=\"7\"/>") != std::string::npos) << xml;
    const std::vector<ReadCase> read = junit_cases_of(xml);
    ASSERT_EQ(read.size(), c.cases.size()) << xml;
    for (std::size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(read[i].name);
      EXPECT_EQ(read[i].name, c.cases[i].name);
      EXPECT_EQ(read[i].outcome, c.cases[i].outcome);
      EXPECT_EQ(read[i].type, c.cases[i].type);
      EXPECT_EQ(read[i].message, c.cases[i].message);
      EXPECT_EQ(read[i].text, c.cases[i].text);
    }
  }
}

// A failure line holds the target's own standard error: whatever bytes it
// holds, the document holds none that XML 1.0 refuses.
TEST(JunitSoakReport, HoldsATargetsStandardErrorAsText) {
  const RunRecord failed = junit_record(1, std::nullopt, true, std::string("send must exit 0; stderr: \x1b[2J") + '\0' + "\xff\r");
  const std::string xml = shr::tools::soak_junit(junit_summary_of({failed}), {junit_run(failed)});
  for (const char c : xml) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "byte " << static_cast<int>(byte) << " in " << xml;
  }
  const std::vector<ReadCase> read = junit_cases_of(xml);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].type, "no_verdict");
  EXPECT_EQ(read[0].message, "send must exit 0; stderr: \\u{1b}[2J\\u{0}\xef\xbf\xbd\r");
}

// One testcase per shard, in the order given, failed by its runs or in
// error when cut short; a clean shard passes beside them.
TEST(JunitMergeReport, HasOneTestcasePerShard) {
  SoakSummary clean = junit_summary_of({junit_record(1, "stream", false), junit_record(2, "hook-check", false)},
                                 std::string(32, 'b'));
  SoakSummary failing = junit_summary_of({junit_record(1, "both", true, "both"), junit_record(2, "neither", true, "neither"),
                                    junit_record(3, "both", true, "both"), junit_record(4, "stream", false)},
                                   std::string(32, 'c'));
  failing.interrupted_by = SIGTERM;
  failing.kept_failures = {{.soak_id = std::string(32, 'c'), .host = "host-c", .directory = "/keep/soak-c", .first_run = 1}};
  SoakSummary cut_short = junit_summary_of({junit_record(1, "stream", false)}, std::string(32, 'd'));
  cut_short.interrupted_by = SIGHUP;
  cut_short.leftover_homes = 1;
  const std::vector<shr::tools::MergeInput> inputs{
      {.file = "a/summary.json", .summary = clean},
      {.file = "c/summary.json", .summary = failing},
      {.file = "d/summary.json", .summary = cut_short}};
  SoakSummary merged = junit_summary_of({}, std::string(32, 'e'));
  merged.seconds = 37.5;
  const std::string xml = shr::tools::merge_junit(merged, inputs);
  EXPECT_TRUE(xml.find("<testsuite name=\"soak merge\" tests=\"3\" failures=\"1\" errors=\"1\" skipped=\"0\" "
                       "time=\"37.500\">") != std::string::npos)
      << xml;
  EXPECT_TRUE(xml.find("classname=\"soak.cccccccc\" name=\"c/summary.json\" time=\"12.500\"") != std::string::npos) << xml;
  const std::vector<ReadCase> read = junit_cases_of(xml);
  ASSERT_EQ(read.size(), 3u) << xml;
  EXPECT_EQ(read[0].name, "a/summary.json");
  EXPECT_EQ(read[0].outcome, "");
  EXPECT_EQ(read[1].outcome, "failure");
  EXPECT_EQ(read[1].type, "both");
  EXPECT_EQ(read[1].message, "3 of 4 runs failed: both 2, lost 1; interrupted by SIGTERM");
  EXPECT_EQ(read[1].text, read[1].message + "\nkept on host-c: /keep/soak-c\n"
                                            "replay: /opt/soak --replay /keep/soak-c/run-1.json\n");
  EXPECT_EQ(read[2].outcome, "error");
  EXPECT_EQ(read[2].type, "interrupted");
  EXPECT_EQ(read[2].message, "interrupted by SIGHUP; leftover isolated homes: 1; leftover processes: 0");
}

}  // namespace
