// What went wrong in a failed run, in the five ways a run of the check can
// fail: the token lost (on neither path), doubled on the stream, doubled on
// the hook-check, delivered on both paths, or no verdict at all because a
// step failed before the token was counted.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "soak/run_record.hpp"

namespace shr::tools {

enum class FailureKind { lost, doubled_stream, doubled_hook_check, both, no_verdict };

inline constexpr std::array<FailureKind, 5> kFailureKinds = {
    FailureKind::lost, FailureKind::doubled_stream, FailureKind::doubled_hook_check,
    FailureKind::both, FailureKind::no_verdict};

// nullopt for a run that passed. A failed run whose delivered_on is none of
// the check's four values counts as no verdict: the soak cannot tell what it
// says about the token.
std::optional<FailureKind> failure_kind(const RunRecord& record);

// The kind's key in the JSON summary: "lost", "doubled_stream",
// "doubled_hook_check", "both", "no_verdict".
std::string_view failure_kind_key(FailureKind kind);
// The kind with that key; nullopt for any other text.
std::optional<FailureKind> failure_kind_of_key(std::string_view key);

// The kind in words: "lost (on neither path)", "doubled on the stream",
// "doubled on the hook-check", "delivered on both paths", "no verdict (a step
// failed first)".
std::string_view failure_kind_text(FailureKind kind);

}  // namespace shr::tools
