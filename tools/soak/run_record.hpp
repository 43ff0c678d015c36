// One finished run of the check as the soak counts it: whether it failed, how
// the token travelled, its phases, and in one line why it failed or ended
// without a verdict.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "forcing/schedule_record.hpp"
#include "process/child.hpp"

namespace shr::tools {

// How a run ended, seen from outside the check.
struct RunEnd {
  // nullopt when the check never started or was killed at the soak's limit.
  std::optional<shr::process::ExitStatus> status;
  std::string trouble;  // why there is no status
};

struct RunRecord {
  int index = 0;
  // As the check's status says; and always for a run without a verdict or
  // delivered on both paths or on neither, whatever the status.
  bool failed = false;
  // delivered_on; nullopt when the run ended before a verdict.
  std::optional<std::string> verdict;
  std::map<std::string, double> ms;  // as RunReport::ms
  // Empty for a run that passed with a verdict; otherwise the first line of
  // its failure message, or, when its report names none, one of:
  //   "<trouble>"
  //   "check ended by <SIGNAME> and wrote no report"
  //   "check exited with status <N> and wrote no report"
  //   "check ended by <SIGNAME>; its report names no failure"
  //   "check exited with status <N>; its report names no failure"
  //   "check passed without recording a verdict"
  //   "check passed with delivered_on both" (or neither)
  //   "report unreadable: <why>"
  std::string failure;
  // What the soak's scheduler did to the run's mailbox operations; nullopt
  // for a plain run.
  std::optional<ScheduleRecord> scheduled;
};

// `report_json` is the text of the run's report; nullopt when it wrote none.
RunRecord record_run(int index, const RunEnd& end, const std::optional<std::string>& report_json);

// "SIGTERM" for SIGTERM; "signal <N>" for a number with no name.
std::string signal_name(int signal);

}  // namespace shr::tools
