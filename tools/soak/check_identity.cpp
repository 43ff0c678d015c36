#include "soak/check_identity.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

#include "soak/content_hash.hpp"
#include "process/child.hpp"

namespace shr::tools {
namespace {

constexpr std::string_view kTargetParagraph = "The vesk it checks, fixed when it was built:";
constexpr auto kHelpBound = std::chrono::seconds(10);
constexpr std::string_view kStepParagraph = "Each step whose length the target decides";
constexpr std::string_view kBoundedBy = "bounded by ";

// Empty when the check cannot be run or overruns kHelpBound. The exit status is not looked at:
// whatever was printed is returned, and the parser decides whether it is usable.
std::string help_of(const std::string& check) {
  try {
    shr::process::Child help = shr::process::Child::spawn({.program = check,
                                                           .args = {"--help"},
                                                           .env = {},
                                                           .in = shr::process::Stdio::null,
                                                           .out = shr::process::Stdio::pipe,
                                                           .err = shr::process::Stdio::null});
    const auto output = help.wait_with_output_until(std::chrono::steady_clock::now() + kHelpBound);
    return output ? output->out : std::string();
  } catch (const shr::process::ProcessError&) {
    return {};
  }
}

std::string sha256_or_nothing(const std::string& file) {
  try {
    return file_sha256(file);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<FileDigest> digest_or_nothing(const std::string& file) {
  try {
    return file_digest(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Where a line starting with `text` starts; npos when none does.
std::size_t line_starting_with(std::string_view help, std::string_view text) {
  // A match in the middle of a line is passed over and the search resumes one character further
  // on, so a sentence that merely quotes the text is not taken for the paragraph.
  for (std::size_t at = help.find(text); at != std::string_view::npos; at = help.find(text, at + 1)) {
    if (at == 0 || help[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

}  // namespace

const char* target_kind_name(TargetKind kind) {
  switch (kind) {
    case TargetKind::program: return "program";
    case TargetKind::script: return "script";
  }
  return "program";
}

std::optional<TargetKind> target_kind_named(std::string_view name) {
  for (const TargetKind kind : {TargetKind::program, TargetKind::script}) {
    if (name == target_kind_name(kind)) return kind;
  }
  return std::nullopt;
}

std::string vesk_named_in_help(std::string_view help) {
  const std::size_t at = line_starting_with(help, kTargetParagraph);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + kTargetParagraph.size();
  // With no empty line after it, find gives npos and min turns that into the end of the help.
  const std::size_t end = std::min(help.find("\n\n", start), help.size());
  std::string path(help.substr(start, end - start));
  for (char& c : path) {
    if (c == '\n') c = ' ';
  }
  const std::size_t first = path.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // The line break after the heading has become a blank by now, so "\n/opt/a\n" was turned into "
  // /opt/a " and is trimmed here to "/opt/a".
  path = path.substr(first, path.find_last_not_of(' ') + 1 - first);
  return path.starts_with('/') ? path : std::string();
}

std::optional<std::chrono::seconds> step_limit_in_help(std::string_view help) {
  const std::size_t at = line_starting_with(help, kStepParagraph);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t end = std::min(help.find("\n\n", at), help.size());
  const std::size_t bound = help.substr(0, end).find(kBoundedBy, at);
  if (bound == std::string_view::npos) return std::nullopt;
  long long seconds = 0;
  std::size_t digit = bound + kBoundedBy.size();
  for (; digit < end && help[digit] >= '0' && help[digit] <= '9' && seconds < 1'000'000; ++digit) {
    seconds = seconds * 10 + (help[digit] - '0');
  }
  if (digit == bound + kBoundedBy.size() || seconds == 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

CheckIdentity identify_check(const std::string& check) {
  CheckIdentity identity;
  identity.check = std::filesystem::path(check).filename().string();
  identity.check_sha256 = sha256_or_nothing(check);
  const std::string help = help_of(check);
  identity.step_limit = step_limit_in_help(help);
  identity.target = vesk_named_in_help(help);
  if (identity.target.empty()) return identity;
  if (const auto digest = digest_or_nothing(identity.target)) {
    identity.target_sha256 = digest->sha256;
    identity.target_kind = digest->script ? TargetKind::script : TargetKind::program;
  }
  return identity;
}

}  // namespace shr::tools
