// Which check a soak ran and which vesk that check runs, by name and by
// content: soaks are merged only when both are byte for byte the same, since
// one path can hold different builds on different machines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace shr::tools {

// What the vesk's content hash covers: the program itself, or a script
// ("#!" first), whose hash says nothing of the interpreter or of the
// program the script starts.
enum class TargetKind { program, script };

// "program", "script"; and back, nullopt for any other word.
const char* target_kind_name(TargetKind kind);
std::optional<TargetKind> target_kind_named(std::string_view name);

struct CheckIdentity {
  std::string check;          // the check's file name
  std::string check_sha256;   // its content (content_hash.hpp); "" when it cannot be read
  std::string target;         // the vesk its --help names; "" when it names none
  std::string target_sha256;  // that vesk's content; "" when unknown or unreadable
  // What target_sha256 covers; nullopt when it is "".
  std::optional<TargetKind> target_kind;
  // The bound the check sets on each step the target decides, as its
  // --help says it; nullopt when it says none.
  std::optional<std::chrono::seconds> step_limit;
};

// Asks the check's --help, within 10 s, which vesk it runs, and reads both
// files.
CheckIdentity identify_check(const std::string& check);

// The vesk a check's --help names in its paragraph "The vesk it checks, fixed
// when it was built: <path>". The help lays its paragraphs out in lines of 80
// columns (common/word_wrap.hpp), which puts a long path on a line of its own
// and could split one with blanks over several, so the paragraph is read whole,
// to its end at the next empty line, each line break read as the blank it
// stands for. "" when the help holds no such paragraph or names no absolute
// path.
std::string vesk_named_in_help(std::string_view help);

// The N of the help's "... is bounded by N s." paragraph; nullopt without one.
std::optional<std::chrono::seconds> step_limit_in_help(std::string_view help);

}  // namespace shr::tools
