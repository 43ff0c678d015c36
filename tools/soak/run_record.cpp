#include "soak/run_record.hpp"

#include <string.h>

#include <stdexcept>

#include "soak/run_report.hpp"

namespace shr::tools {
namespace {

std::string how_it_ended(const shr::process::ExitStatus& status) {
  return status.signalled ? "check ended by " + signal_name(status.signal)
                          : "check exited with status " + std::to_string(status.code);
}

// A run without a verdict, or delivered on both paths or on neither, did
// not show the token arriving exactly once: it failed whatever the check's
// status, so that a summary's failures always agree with its verdicts.
bool fails_by_its_verdict(const std::optional<std::string>& verdict) {
  return !verdict || *verdict == "both" || *verdict == "neither";
}

// Why a run without a failure message in its report failed or has no verdict.
std::string reason_without_message(const RunEnd& end, bool has_report, const std::optional<std::string>& verdict) {
  if (!end.status) return end.trouble;
  if (end.status->success()) {
    return verdict ? "check passed with delivered_on " + *verdict : "check passed without recording a verdict";
  }
  return how_it_ended(*end.status) +
         (has_report ? "; its report names no failure" : " and wrote no report");
}

}  // namespace

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signal);
}

RunRecord record_run(int index, const RunEnd& end, const std::optional<std::string>& report_json) {
  RunRecord record;
  record.index = index;
  record.failed = !end.status || !end.status->success();
  std::optional<std::string> unreadable;
  if (report_json) {
    try {
      RunReport report = parse_run_report(*report_json);
      record.verdict = std::move(report.delivered_on);
      record.ms = std::move(report.ms);
      if (report.failure) record.failure = std::move(*report.failure);
    } catch (const std::runtime_error& error) {
      unreadable = error.what();
    }
  }
  if (fails_by_its_verdict(record.verdict)) record.failed = true;
  const bool explained = !record.failure.empty() || (!record.failed && record.verdict);
  if (!explained) {
    record.failure = unreadable ? *unreadable
                                : reason_without_message(end, report_json.has_value(), record.verdict);
  }
  return record;
}

}  // namespace shr::tools
