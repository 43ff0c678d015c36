/*
 * Turns the record of one forced run into text and JSON, without changing the record. The one-line
 * summary and the JSON take the resume's offset from the same calculation, so the two agree on its
 * origin and sign. The summary rounds times to a tenth of a millisecond, while the JSON keeps them
 * as recorded except for the event lag.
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

// An absent time becomes JSON null, so it can't be mistaken for a real 0 ms.
nlohmann::json optional_ms(const std::optional<double>& ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(); }

std::string what_stopped(const ForcedRaceRecord& record) {
  if (record.stopped_processes > 1) {
    return "listener's " + std::to_string(record.stopped_processes) + " processes stopped at ";
  }
  return "listener stopped at ";
}

std::string exit_note(const ForcedRaceRecord& record) {
  // Both times are needed for the difference: an exit at 1020.4 ms after a resume at 1020.0 ms
  // reads as 0.4 ms.
  if (!record.listener_exited_at_ms || !record.resumed_at_ms) return {};
  return "; then the listener exited on its own " + ms_text(*record.listener_exited_at_ms - *record.resumed_at_ms) +
         " ms after its resume, before the stop command was seen";
}

nlohmann::json ledger_json(const std::vector<LedgerEntry>& ledger) {
  // Starting from an explicit array makes an empty ledger come out as [] and not null.
  nlohmann::json entries = nlohmann::json::array();
  for (const LedgerEntry& entry : ledger) {
    entries.push_back({{"at_ms", entry.at_ms},
                       {"action", entry.action == LedgerEntry::Action::stop ? "stop" : "resume"},
                       {"whom", entry.whom},
                       {"processes", entry.processes}});
  }
  return entries;
}

}  // namespace

ForcedRaceRecord aimed_at(double offset_ms) {
  ForcedRaceRecord record;
  record.chosen_offset_ms = offset_ms;
  return record;
}

std::optional<double> ForcedRaceRecord::offset_ms() const {
  // The look wins over the start when both are known. With a resume at 1018.5 ms and an origin at
  // 1020.0 ms the result is -1.5, a resume before the origin.
  const auto& origin = hook_check_looked_at_ms ? hook_check_looked_at_ms : hook_check_started_at_ms;
  if (!resumed_at_ms || !origin) return std::nullopt;
  return *resumed_at_ms - *origin;
}

std::string resumed_at_offset(double offset_ms, bool from_look) {
  // The sign is carried by the word, so the number is printed without it; an offset of exactly 0
  // reads as "after".
  return "resumed " + ms_text(std::fabs(offset_ms)) + " ms " + (offset_ms < 0 ? "before" : "after") +
         (from_look ? " the hook-check looked at its mailbox" : " the hook-check started");
}

std::string describe(const ForcedRaceRecord& record) {
  // This comes first because a run can have a stop time and still not count as forced; the reason
  // then replaces the whole timeline.
  if (!record.not_stopped_because.empty()) return "listener not stopped: " + record.not_stopped_because;
  if (!record.stopped_at_ms) return "listener not stopped";
  std::string text = what_stopped(record) + ms_text(*record.stopped_at_ms) + " ms (send started), ";
  const auto offset = record.offset_ms();
  if (!record.resumed_at_ms) return text + "never resumed";
  // Without an origin there is no offset to give, so the resume is told by its time since the copy
  // started, with its cause.
  if (!offset) {
    return text + "resumed at " + ms_text(*record.resumed_at_ms) + " ms (" + record.resumed_because +
           "); the hook-check was not seen" + exit_note(record);
  }
  text += resumed_at_offset(*offset, record.hook_check_looked_at_ms.has_value());
  // The cause is named only when something other than the chosen offset ended the stop.
  if (record.resumed_because != kAtOffset) text += " (" + record.resumed_because + ")";
  return text + exit_note(record);
}

nlohmann::json record_json(const ForcedRaceRecord& record) {
  return {{"chosen_offset_ms", record.chosen_offset_ms},
          {"events_lost", record.events_lost},
          {"events_late_ms", std::round(record.events_late_ms * 10) / 10},
          {"ledger", ledger_json(record.ledger)},
          {"stopped_at_ms", optional_ms(record.stopped_at_ms)},
          {"stopped_processes", record.stopped_processes},
          {"send_exited_at_ms", optional_ms(record.send_exited_at_ms)},
          {"hook_check_started_at_ms", optional_ms(record.hook_check_started_at_ms)},
          {"hook_check_looked_at_ms", optional_ms(record.hook_check_looked_at_ms)},
          {"offset_origin", record.offset_origin},
          {"resumed_at_ms", optional_ms(record.resumed_at_ms)},
          {"resume_aimed_at_ms", optional_ms(record.resume_aimed_at_ms)},
          {"resumed_because", record.resumed_because},
          {"offset_ms", optional_ms(record.offset_ms())},
          {"not_stopped_because", record.not_stopped_because},
          {"listener_exited_at_ms", optional_ms(record.listener_exited_at_ms)}};
}

}  // namespace shr::tools
