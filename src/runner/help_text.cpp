/*
 * Builds the whole --help text as one string, from top to bottom. help_text joins the program's
 * own paragraphs, the fixed texts below and two flag lists, which are read from the tables of
 * command_line.hpp on each call. Prose goes through common::word_wrap, and nothing here adds a
 * newline after it, so wrapped text has to end with its own. Sections bring their blank line in
 * front, as a leading newline.
 */
#include "runner/help_text.hpp"

#include <array>

#include "common/word_wrap.hpp"
#include "runner/command_line.hpp"

namespace shr::runner {
namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kFlagIndent = 2;
constexpr std::size_t kEffectIndent = 6;

constexpr std::string_view kFlagsIntro =
    "The flags are GoogleTest's, checked before anything runs: an unknown argument or a bad "
    "value is refused with one line on standard error and status 101. A flag shown without a "
    "value is a switch: alone, =1 or =true turns it on, =0 or =false turns it off. -h, -?, /? "
    "and --gtest_help mean --help.";

constexpr std::string_view kEnvironment =
    "Environment variables do not change what runs or how the run ends: GoogleTest's "
    "variables that select, repeat, shard or stop a run (GTEST_FILTER, GTEST_REPEAT, "
    "GTEST_FAIL_FAST, GTEST_TOTAL_SHARDS and the like) are ignored. Only those that change how "
    "the run looks still count, as their flags do: GTEST_COLOR, GTEST_BRIEF, GTEST_PRINT_TIME, "
    "GTEST_PRINT_UTF8, GTEST_STACK_TRACE_DEPTH, and GTEST_OUTPUT (else XML_OUTPUT_FILE) for a "
    "report file; a flag on the command line overrides them.";

// Laid out by hand and never wrapped, which would destroy the columns: the text starts after seven
// characters on each line below the heading, as in "  101  ".
constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0    every selected check passed, or none was selected (also after --help\n"
    "       and --gtest_list_tests)\n"
    "  101  a selected check failed, or the command line was refused\n";

constexpr std::string_view kInterrupted =
    "A run interrupted by SIGINT, SIGTERM or SIGHUP is no verdict: it ends the processes "
    "and removes the directories it made, then ends by that signal.";

// Sets the order of the groups in the help. A FlagGroup value left out here would compile, but its
// flags would vanish from the text.
constexpr std::array kGroups = {FlagGroup::select, FlagGroup::repeat, FlagGroup::output,
                                FlagGroup::report, FlagGroup::no_effect};

std::string_view title(FlagGroup group) {
  switch (group) {
    case FlagGroup::select:
      return "Select checks:";
    case FlagGroup::repeat:
      return "Repeat and stop:";
    case FlagGroup::output:
      return "Report on standard output:";
    case FlagGroup::report:
      return "Report file:";
    case FlagGroup::no_effect:
      return "Accepted, but without effect here:";
  }
  // Reached only by a value outside the cases; without a default label, compilers can still warn
  // about an enumerator that has no title.
  return "Other flags:";
}

// For example, "repeat" with "=N" gives the line "  --gtest_repeat=N", with the effect wrapped
// below it.
std::string flag_entry(std::string_view name, std::string_view syntax, std::string_view effect) {
  return std::string(kFlagIndent, ' ') + "--gtest_" + std::string(name) + std::string(syntax) +
         "\n" + common::word_wrap(effect, kWidth, kEffectIndent);
}

std::string accepted_flags() {
  std::string text;
  for (const FlagGroup group : kGroups) {
    text += "\n" + std::string(title(group)) + "\n";
    // The table is scanned once per group, so it need not be sorted by group, and flags keep their
    // table order within one.
    for (const AcceptedFlag& flag : accepted_google_test_flags()) {
      if (flag.group == group) text += flag_entry(flag.name, value_syntax(flag.value), flag.effect);
    }
  }
  return text;
}

// The reason as a sentence of its own: the refusal line runs it on after a colon.
std::string as_sentence(std::string_view reason) {
  std::string sentence(reason);
  // Only an ASCII small letter is raised: "could hang" becomes "Could hang.", while a reason that
  // starts with a digit or a dash just gets the full stop.
  if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') {
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  }
  return sentence + ".";
}

std::string withheld_flags() {
  std::string text = "\nRefused, whatever their value:\n";
  for (const WithheldFlag& flag : withheld_google_test_flags()) {
    text += flag_entry(flag.name, "", as_sentence(flag.reason));
  }
  return text;
}

std::string paragraph(std::string_view text) { return "\n" + common::word_wrap(text, kWidth); }

}  // namespace

std::string help_text(std::string_view program, const ProgramHelp& help) {
  std::string text = "Usage: " + std::string(program) + " [FLAG]...\n";
  for (const std::string& about : help.about) text += paragraph(about);
  text += paragraph(kFlagsIntro);
  text += accepted_flags();
  text += withheld_flags();
  text += paragraph(kEnvironment);
  text += "\n" + std::string(kExitStatus);
  text += paragraph(kInterrupted);
  // The joined string is a temporary that lives until the end of this statement, long enough for
  // the view paragraph takes.
  if (!help.readme.empty()) text += paragraph("More in " + help.readme);
  return text;
}

}  // namespace shr::runner
