// The command line as the runner takes it: a flag value GoogleTest would
// misread or die of is refused like an unknown argument, a sound one is passed
// on, and the runner's list of flags matches the GoogleTest it is built with.
#include "runner/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "fixture.hpp"

namespace {

using shr::runner::FlagValue;
using shr::runner_testing::filter;
using shr::runner_testing::run_fixture;
using shr::testing::ProgramRun;

struct Refused {
  std::string arg;
  std::string error;  // the whole of standard error
};

std::string invalid(const std::string& flag, const std::string& rest) {
  return "error: invalid value for --gtest_" + flag + ": " + rest + " (see --help)\n";
}

const std::vector<Refused> kRefused = {
    {"--gtest_repeat=abc", invalid("repeat", "'abc', expected a whole number other than 0")},
    {"--gtest_repeat=0", invalid("repeat", "'0', expected a whole number other than 0")},
    {"--gtest_repeat=-0", invalid("repeat", "'-0', expected a whole number other than 0")},
    {"--gtest_repeat=5x", invalid("repeat", "'5x', expected a whole number other than 0")},
    {"--gtest_repeat= 5", invalid("repeat", "' 5', expected a whole number other than 0")},
    {"--gtest_repeat=4294967297",
     invalid("repeat", "'4294967297', expected a whole number other than 0")},
    {"--gtest_repeat=", invalid("repeat", "'', expected a whole number other than 0")},
    {"--gtest_repeat", invalid("repeat", "none given, expected a whole number other than 0")},
    {"--gtest_filter", invalid("filter", "none given, expected a non-empty list of patterns")},
    {"--gtest_filter=", invalid("filter", "'', expected a non-empty list of patterns")},
    {"--gtest_output=bogus",
     invalid("output", "'bogus', expected xml or json, optionally followed by :PATH")},
    {"--gtest_output=xml:",
     invalid("output", "'xml:', expected xml or json, optionally followed by :PATH")},
    {"--gtest_output=html:report.html",
     invalid("output", "'html:report.html', expected xml or json, optionally followed by :PATH")},
    {"--gtest_output",
     invalid("output", "none given, expected xml or json, optionally followed by :PATH")},
    {"--gtest_output=xml:/dev/null/report.xml",
     invalid("output",
             "'xml:/dev/null/report.xml', cannot write '/dev/null/report.xml': Not a directory")},
    {"--gtest_output=json:/dev/null/",
     invalid("output", "'json:/dev/null/', cannot write '/dev/null/': Not a directory")},
    {"--gtest_output=xml:/dev",
     invalid("output", "'xml:/dev', cannot write '/dev': Is a directory")},
    // A device takes the report where nobody can read it, and a write that
    // fails there would be lost after the verdict.
    {"--gtest_output=xml:/dev/full",
     invalid("output", "'xml:/dev/full', cannot write '/dev/full': not a regular file (a character device)")},
    {"--gtest_shuffle=no", invalid("shuffle", "'no', expected 0, 1, true or false")},
    {"--gtest_shuffle=", invalid("shuffle", "'', expected 0, 1, true or false")},
    {"--gtest_list_tests=yes", invalid("list_tests", "'yes', expected 0, 1, true or false")},
    {"--gtest_color=blue",
     invalid("color", "'blue', expected yes, true, t, 1, no, false, f, 0 or auto")},
    {"--gtest_color",
     invalid("color", "none given, expected yes, true, t, 1, no, false, f, 0 or auto")},
    {"--gtest_random_seed=100000",
     invalid("random_seed", "'100000', expected a whole number from 0 to 99999")},
    {"--gtest_random_seed=-1",
     invalid("random_seed", "'-1', expected a whole number from 0 to 99999")},
    {"--gtest_stack_trace_depth=101",
     invalid("stack_trace_depth", "'101', expected a whole number from 0 to 100")},
    {"--gtest_stack_trace_depth=-1",
     invalid("stack_trace_depth", "'-1', expected a whole number from 0 to 100")},
    {"--gtest_death_test_style=slow",
     invalid("death_test_style", "'slow', expected fast or threadsafe")},
    {"--gtest_stream_result_to=localhost:1",
     "error: --gtest_stream_result_to is not supported: a lost connection would end the run "
     "without a verdict (see --help)\n"},
    {"--gtest_flagfile=/dev/null",
     "error: --gtest_flagfile is not supported: flags read from a file would bypass the "
     "runner's validation; give them on the command line (see --help)\n"},
    {"--gtest_internal_run_death_test=x|1|0",
     "error: unrecognized argument '--gtest_internal_run_death_test=x|1|0' (see --help)\n"},
    {"--gtest_filterx=*", "error: unrecognized argument '--gtest_filterx=*' (see --help)\n"},
};

TEST(RunnerCommandLine, RefusesABadFlagValueBeforeRunningAnything) {
  for (const Refused& refused : kRefused) {
    SCOPED_TRACE(refused.arg);
    const ProgramRun run = run_fixture({filter("prints_and_fails"), refused.arg});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, refused.error);
  }
}

TEST(RunnerCommandLine, ABadValueIsRefusedWhereverItStands) {
  const ProgramRun run = run_fixture({"--gtest_repeat=abc", "--help"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
}

TEST(RunnerCommandLine, PassesSoundValuesOn) {
  const std::vector<std::vector<std::string>> accepted = {
      {"--gtest_shuffle"},
      {"--gtest_shuffle=1"},
      {"--gtest_shuffle=0"},
      {"--gtest_shuffle=true"},
      {"--gtest_shuffle=FALSE"},
      {"--gtest_print_time=0"},
      {"--gtest_color=no"},
      {"--gtest_color=auto"},
      {"--gtest_color=YES"},
      {"--gtest_color=t"},
      {"--gtest_random_seed=0"},
      {"--gtest_random_seed=99999"},
      {"--gtest_repeat=1"},
      {"--gtest_repeat=2"},
      {"--gtest_stack_trace_depth=0"},
      {"--gtest_stack_trace_depth=100"},
      {"--gtest_death_test_style=threadsafe"},
      {"--gtest_catch_exceptions=0"},
      {"--gtest_also_run_disabled_tests=false"},
      {"--gtest_fail_fast"},
      {"--gtest_brief=1", "--gtest_brief=0"},
  };
  for (const std::vector<std::string>& args : accepted) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> command = args;
    command.push_back(filter("passes"));
    const ProgramRun run = run_fixture(command);
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_EQ(run.err, "");
    // A brief repeated run reports its passing repetitions in the tally alone.
    const std::string passed =
        args.front() == "--gtest_repeat=2" ? "repeat: 2 repetitions, 0 failed" : "PASSED";
    EXPECT_NE(run.out.find(passed), std::string::npos) << run.out;
  }
}

std::set<std::string> flags_named_in(const std::string& text) {
  std::set<std::string> names;
  const std::regex flag("--gtest_([a-z0-9_]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), flag), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// GoogleTest's own --help names each flag a user is meant to know. This test
// program is a plain GoogleTest program, so it prints that text itself.
std::set<std::string> flags_in_google_test_help() {
  const ProgramRun run = shr::testing::run_program("/proc/self/exe", {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Google Test"), std::string::npos) << run.out;
  const std::set<std::string> names = flags_named_in(run.out);
  EXPECT_GE(names.size(), 10u) << run.out;
  return names;
}

bool runner_knows(const std::string& name) {
  const auto known = [&name](const auto& flag) { return flag.name == name; };
  return std::ranges::any_of(shr::runner::accepted_google_test_flags(), known) ||
         std::ranges::any_of(shr::runner::withheld_google_test_flags(), known);
}

TEST(RunnerFlagList, KnowsEveryFlagGoogleTestLists) {
  for (const std::string& name : flags_in_google_test_help()) {
    EXPECT_TRUE(runner_knows(name))
        << "--gtest_" << name << " is in GoogleTest's --help but neither accepted nor withheld "
        << "(src/runner/command_line.cpp)";
  }
}

TEST(RunnerFlagList, WithholdsOnlyFlagsGoogleTestHas) {
  const std::set<std::string> listed = flags_in_google_test_help();
  for (const auto& withheld : shr::runner::withheld_google_test_flags()) {
    // GoogleTest does not list --gtest_flagfile, and the runner cannot pass it on to ask.
    if (withheld.name == "flagfile") continue;
    EXPECT_TRUE(listed.contains(std::string(withheld.name))) << withheld.name;
  }
}

// The check program's --help, cut into the lines that list a flag ("  --gtest_<name>...")
// before and after the heading of the refused ones.
struct HelpEntries {
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

HelpEntries help_entries(const std::string& help) {
  HelpEntries entries;
  bool in_refused = false;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Refused")) in_refused = true;
    if (!line.starts_with("  --gtest_")) continue;
    (in_refused ? entries.refused : entries.accepted).push_back(line.substr(2));
  }
  return entries;
}

TEST(RunnerHelp, ListsEachAcceptedFlagOnceWithItsValueAndEachRefusedOneApart) {
  const ProgramRun run = run_fixture({"--help"});
  ASSERT_EQ(run.status, 0) << run.report();
  const HelpEntries entries = help_entries(run.out);
  std::vector<std::string> expected_accepted;
  for (const auto& flag : shr::runner::accepted_google_test_flags()) {
    expected_accepted.push_back("--gtest_" + std::string(flag.name) +
                                std::string(shr::runner::value_syntax(flag.value)));
  }
  std::vector<std::string> expected_refused;
  for (const auto& flag : shr::runner::withheld_google_test_flags()) {
    expected_refused.push_back("--gtest_" + std::string(flag.name));
  }
  std::vector<std::string> accepted = entries.accepted;
  std::ranges::sort(accepted);
  std::ranges::sort(expected_accepted);
  EXPECT_EQ(accepted, expected_accepted) << run.out;
  EXPECT_EQ(entries.refused, expected_refused) << run.out;
}

// The help text that follows each flag line in a section of --help, joined
// into one line: flag name (without "--gtest_") and its value syntax to text.
struct HelpFlag {
  std::string name;
  std::string syntax;  // "=..." as the flag line shows it, or empty
  std::string text;
};

std::vector<HelpFlag> help_flags(const std::string& help, bool refused_section) {
  std::vector<HelpFlag> flags;
  bool in_refused = false;  // from its heading to the blank line after it
  bool in_entry = false;    // the indented lines after a flag line
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Refused")) in_refused = true;
    if (line.empty()) in_refused = false;
    if (line.empty() || line[0] != ' ') {
      in_entry = false;
      continue;
    }
    if (in_refused != refused_section) continue;
    if (line.starts_with("  --gtest_")) {
      in_entry = true;
      const std::string flag = line.substr(std::string("  --gtest_").size());
      const std::size_t equals = flag.find('=');
      flags.push_back({flag.substr(0, equals),
                       equals == std::string::npos ? "" : flag.substr(equals), ""});
    } else if (in_entry) {
      const std::size_t start = line.find_first_not_of(' ');
      flags.back().text += (flags.back().text.empty() ? "" : " ") + line.substr(start);
    }
  }
  return flags;
}

std::vector<std::string> words_of_syntax(const std::string& syntax) {
  std::vector<std::string> words;
  std::istringstream parts(syntax.substr(1));
  for (std::string word; std::getline(parts, word, '|');) words.push_back(word);
  return words;
}

// GoogleTest's words for --gtest_color, any case: yes, true, t and 1 turn
// colour on, auto leaves it to the terminal, and the runner takes no, false,
// f and 0 for off.
const std::set<std::string> kGoogleTestColorWords = {"yes", "true", "t", "1", "no",
                                                     "false", "f", "0", "auto"};

TEST(RunnerHelp, ListsEveryColourWordTheRunnerTakes) {
  const ProgramRun help = run_fixture({"--help"});
  ASSERT_EQ(help.status, 0) << help.report();
  std::set<std::string> listed;
  for (const HelpFlag& flag : help_flags(help.out, false)) {
    if (flag.name != "color") continue;
    for (const std::string& word : words_of_syntax(flag.syntax)) listed.insert(word);
  }
  EXPECT_EQ(listed, kGoogleTestColorWords) << help.out;
  for (const std::string& word : kGoogleTestColorWords) {
    std::string shouted = word;
    std::ranges::transform(shouted, shouted.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const std::string& spelling : {word, shouted}) {
      SCOPED_TRACE(spelling);
      const ProgramRun run = run_fixture({"--gtest_color=" + spelling, "--gtest_list_tests"});
      EXPECT_EQ(run.status, 0) << run.report();
      EXPECT_EQ(run.err, "");
    }
  }
}

// Each reason --help gives for a flag refused whatever its value, and each
// choice it lists for a flag that takes one of a few words, is what the
// runner says when it refuses that flag.
TEST(RunnerHelp, StatesTheReasonsTheRunnerRefusesWith) {
  const ProgramRun help = run_fixture({"--help"});
  ASSERT_EQ(help.status, 0) << help.report();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  std::vector<Case> cases;
  for (const HelpFlag& flag : help_flags(help.out, true)) {
    // The help states the reason as a sentence; the refusal runs it on after a colon.
    std::string reason = flag.text;
    ASSERT_TRUE(reason.ends_with('.')) << reason;
    reason.pop_back();
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    const std::string error =
        "error: --gtest_" + flag.name + " is not supported: " + reason + " (see --help)\n";
    cases.push_back({{"--gtest_" + flag.name}, error});
    cases.push_back({{"--gtest_" + flag.name + "=/dev/null"}, error});
  }
  EXPECT_EQ(cases.size(), 2 * shr::runner::withheld_google_test_flags().size()) << help.out;
  std::size_t choices = 0;
  for (const HelpFlag& flag : help_flags(help.out, false)) {
    // "=a|b|c": the words, and nothing else, are what the flag takes.
    if (flag.syntax.empty() || !std::regex_match(flag.syntax, std::regex("=[a-z0-9]+(\\|[a-z0-9]+)+"))) {
      continue;
    }
    const std::vector<std::string> words = words_of_syntax(flag.syntax);
    std::string expected;
    for (std::size_t i = 0; i < words.size(); ++i) {
      expected += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    cases.push_back({{"--gtest_" + flag.name + "=none-of-these"},
                     invalid(flag.name, "'none-of-these', expected " + expected)});
    ++choices;
  }
  EXPECT_EQ(choices, 2u) << "--gtest_color and --gtest_death_test_style in\n" << help.out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramRun run = run_fixture(c.args);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
}

TEST(RunnerHelp, NamesNoFlagTheRunnerDoesNotKnow) {
  const ProgramRun run = run_fixture({"--help"});
  for (const std::string& name : flags_named_in(run.out)) {
    if (name == "help") continue;  // a spelling of --help itself
    EXPECT_TRUE(runner_knows(name)) << "--gtest_" << name << " in\n" << run.out;
  }
}

// A value of each kind that the runner passes on and that changes nothing a
// listing shows.
std::string sample_value(FlagValue kind, const std::string& report_dir) {
  switch (kind) {
    case FlagValue::boolean:
      return "1";
    case FlagValue::repeat_count:
      return "2";
    case FlagValue::random_seed:
      return "7";
    case FlagValue::stack_depth:
      return "5";
    case FlagValue::pattern:
      return "*";
    case FlagValue::report:
      return "json:" + report_dir + "/listing.json";
    case FlagValue::color:
      return "no";
    case FlagValue::death_test_style:
      return "fast";
  }
  ADD_FAILURE() << "no sample value for kind " << static_cast<int>(kind);
  return "";
}

// GoogleTest prints its help, and runs nothing, for a flag it does not know.
TEST(RunnerFlagList, GoogleTestKnowsEveryFlagTheRunnerPassesOn) {
  const shr::common::TempDir report_dir("runner-flags.");
  for (const auto& flag : shr::runner::accepted_google_test_flags()) {
    const std::string arg = "--gtest_" + std::string(flag.name) + "=" +
                            sample_value(flag.value, report_dir.path().string());
    SCOPED_TRACE(arg);
    const ProgramRun run = run_fixture({arg, "--gtest_list_tests"});
    EXPECT_EQ(run.status, 0) << run.report();
    EXPECT_NE(run.out.find("  passes\n"), std::string::npos) << run.report();
    EXPECT_EQ(run.out.find("--gtest_"), std::string::npos) << run.report();
  }
}

}  // namespace
