/*
 * Derives a forced run's signed offset from its recorded times and words the record as one line,
 * leaving the record unchanged.
 */
#include "forced_race_record.hpp"

#include <cmath>
#include <cstdio>

namespace shr::tools {
namespace {

std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

}  // namespace

std::optional<double> ForcedRaceRecord::offset_ms() const {
  if (!resumed_at_ms || !hook_check_started_at_ms) return std::nullopt;
  return *resumed_at_ms - *hook_check_started_at_ms;
}

std::string describe(const ForcedRaceRecord& record) {
  if (!record.stopped_at_ms) return "listener not stopped: " + record.not_stopped_because;
  std::string text = "listener stopped at " + ms_text(*record.stopped_at_ms) + " ms (send started), ";
  const auto offset = record.offset_ms();
  // Tested before the offset, which is also empty without a resume: the branch below dereferences
  // resumed_at_ms.
  if (!record.resumed_at_ms) return text + "never resumed";
  if (!offset) {
    return text + "resumed at " + ms_text(*record.resumed_at_ms) + " ms (" + record.resumed_because +
           "); the hook-check was not seen";
  }
  // The word carries the sign: 512.0 - 513.5 = -1.5 reads "1.5 ms before", and exactly 0 reads
  // "0.0 ms after".
  text += "resumed " + ms_text(std::fabs(*offset)) + " ms " + (*offset < 0 ? "before" : "after") +
          " the hook-check started";
  if (record.resumed_because != kAtOffset) text += " (" + record.resumed_because + ")";
  return text;
}

}  // namespace shr::tools
