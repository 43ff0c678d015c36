#include "soak/failure_kind.hpp"

namespace shr::tools {

std::optional<FailureKind> failure_kind(const RunRecord& record) {
  if (!record.failed) return std::nullopt;
  if (!record.verdict) return FailureKind::no_verdict;
  // A failed run with a one-path verdict counted the token more than once
  // there: the check fails a total other than 1, and one path alone with a
  // total of 0 would have been "neither".
  if (*record.verdict == "neither") return FailureKind::lost;
  if (*record.verdict == "stream") return FailureKind::doubled_stream;
  if (*record.verdict == "hook-check") return FailureKind::doubled_hook_check;
  if (*record.verdict == "both") return FailureKind::both;
  return FailureKind::no_verdict;
}

std::string_view failure_kind_key(FailureKind kind) {
  switch (kind) {
    case FailureKind::lost: return "lost";
    case FailureKind::doubled_stream: return "doubled_stream";
    case FailureKind::doubled_hook_check: return "doubled_hook_check";
    case FailureKind::both: return "both";
    case FailureKind::no_verdict: return "no_verdict";
  }
  return "no_verdict";
}

std::optional<FailureKind> failure_kind_of_key(std::string_view key) {
  for (const FailureKind kind : kFailureKinds) {
    if (failure_kind_key(kind) == key) return kind;
  }
  return std::nullopt;
}

std::string_view failure_kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::lost: return "lost (on neither path)";
    case FailureKind::doubled_stream: return "doubled on the stream";
    case FailureKind::doubled_hook_check: return "doubled on the hook-check";
    case FailureKind::both: return "delivered on both paths";
    case FailureKind::no_verdict: return "no verdict (a step failed first)";
  }
  return "no verdict (a step failed first)";
}

}  // namespace shr::tools
