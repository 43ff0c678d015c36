#include "forcing/schedule_record.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace shr::tools {
namespace {

template <typename Enum, std::size_t N>
const char* named(Enum value, const std::array<std::pair<Enum, const char*>, N>& names) {
  for (const auto& [each, name] : names) {
    if (each == value) return name;
  }
  return "?";
}

template <typename Enum, std::size_t N>
std::optional<Enum> by_name(const std::string& name, const std::array<std::pair<Enum, const char*>, N>& names) {
  for (const auto& [each, text] : names) {
    if (name == text) return each;
  }
  return std::nullopt;
}

constexpr std::array kConsumersNamed{std::pair{Consumer::listener, "listener"},
                                std::pair{Consumer::hook_check, "hook-check"}};
constexpr std::array kEffectsNamed{std::pair{Effect::look, "look"}, std::pair{Effect::change, "change"}};
constexpr std::array kCallsNamed{std::pair{MailboxCall::open, "open"},     std::pair{MailboxCall::create, "create"},
                            std::pair{MailboxCall::rename, "rename"}, std::pair{MailboxCall::link, "link"},
                            std::pair{MailboxCall::unlink, "unlink"}, std::pair{MailboxCall::mkdir, "mkdir"},
                            std::pair{MailboxCall::rmdir, "rmdir"},   std::pair{MailboxCall::symlink, "symlink"},
                            std::pair{MailboxCall::list, "list"},     std::pair{MailboxCall::read, "read"},
                            std::pair{MailboxCall::write, "write"},   std::pair{MailboxCall::lock, "lock"}};
constexpr std::array kKindsNamed{std::pair{ScheduleKind::looks_first, "looks-first"},
                            std::pair{ScheduleKind::random, "random"},
                            std::pair{ScheduleKind::exhaustive, "exhaustive"}};
constexpr std::array kReasonsNamed{std::pair{ReleaseReason::free, "free"},
                              std::pair{ReleaseReason::chosen, "chosen"},
                              std::pair{ReleaseReason::other_blocked, "other blocked"},
                              std::pair{ReleaseReason::other_ended, "other ended"},
                              std::pair{ReleaseReason::listener_looked, "listener looked"},
                              std::pair{ReleaseReason::send_blocked, "send blocked"},
                              std::pair{ReleaseReason::bound, "bound ran out"},
                              std::pair{ReleaseReason::budget, "budget spent"},
                              std::pair{ReleaseReason::hook_check_ended, "hook-check ended"},
                              std::pair{ReleaseReason::copy_ended, "copy ended"},
                              std::pair{ReleaseReason::interrupted, "interrupted"}};
constexpr std::array kRolesNamed{std::pair{TargetRole::listener, "listener"}, std::pair{TargetRole::send, "send"},
                            std::pair{TargetRole::hook_check, "hook-check"}, std::pair{TargetRole::stop, "stop"}};

nlohmann::json ms_or_null(const std::optional<double>& ms) { return ms ? nlohmann::json(*ms) : nlohmann::json(); }

}  // namespace

const char* text(Consumer consumer) { return named(consumer, kConsumersNamed); }
const char* text(Effect effect) { return named(effect, kEffectsNamed); }
const char* text(MailboxCall call) { return named(call, kCallsNamed); }
const char* text(ScheduleKind kind) { return named(kind, kKindsNamed); }
const char* text(ReleaseReason reason) { return named(reason, kReasonsNamed); }
const char* text(TargetRole role) { return named(role, kRolesNamed); }
std::optional<ScheduleKind> schedule_kind_named(const std::string& name) { return by_name(name, kKindsNamed); }
std::optional<Consumer> consumer_named(const std::string& name) { return by_name(name, kConsumersNamed); }

std::string why_not_staged(const ScheduleRecord& record) {
  if (!record.not_scheduled_because.empty()) return record.not_scheduled_because;
  if (!record.send_started_ms) return "the send was not seen";
  if (!record.message_there_ms) return "the send changed nothing under NRV_HOME";
  if (!record.hook_check_arrived_ms) return "the hook-check made no mailbox operation";
  return "the listener made no mailbox operation while the hook-check was at the mailbox";
}

std::string describe(const ScheduleRecord& record) {
  if (!record.staged()) return "the consumers never met at the mailbox: " + why_not_staged(record);
  std::string line = "the listener and the hook-check met at the mailbox: " + std::to_string(record.steps.size()) +
                     " operations in the order of " + text(record.kind) + " (seed " + std::to_string(record.seed) +
                     ", run " + std::to_string(record.run) + "), " + std::to_string(record.choices.size()) +
                     (record.choices.size() == 1 ? " choice, " : " choices, ") +
                     std::to_string(record.holds_ran_out) + (record.holds_ran_out == 1 ? " hold" : " holds") +
                     " ran out";
  return line;
}

std::optional<std::pair<int, int>> pair_at_choice(const ScheduleRecord& record, std::size_t choice) {
  if (choice >= record.choice_steps.size() || choice >= record.choices.size()) return std::nullopt;
  const int first = record.choice_steps[choice];
  if (first < 0 || static_cast<std::size_t>(first) >= record.steps.size()) return std::nullopt;
  const TargetRole chosen = record.steps[static_cast<std::size_t>(first)].role;
  const TargetRole other = chosen == TargetRole::listener ? TargetRole::hook_check : TargetRole::listener;
  // The file a step names first: a rename's source.
  const auto named = [&record](std::size_t step) {
    const std::string& path = record.steps[step].path;
    return path.substr(0, path.find(" -> "));
  };
  std::optional<int> next;
  for (std::size_t later = static_cast<std::size_t>(first) + 1; later < record.steps.size(); ++later) {
    if (record.steps[later].role != other) continue;
    if (!next) next = static_cast<int>(later);
    if (record.steps[later].effect != Effect::change) continue;
    // The chosen consumer's first operation on what the other changes, if
    // it came between: the look the change came too late for.
    for (std::size_t look = static_cast<std::size_t>(first); look < later; ++look) {
      if (record.steps[look].role == chosen && named(look) == named(later)) {
        return std::pair{static_cast<int>(look), static_cast<int>(later)};
      }
    }
    return std::pair{first, static_cast<int>(later)};
  }
  if (next) return std::pair{first, *next};
  return std::nullopt;
}

std::string pair_text(const ScheduleRecord& record, std::pair<int, int> pair) {
  const auto named = [&record](int index) {
    const Step& step = record.steps.at(static_cast<std::size_t>(index));
    return std::string("the ") + text(step.role) + "'s " + text(step.call) + " " + step.path + " (step " +
           std::to_string(index + 1) + ")";
  };
  return named(pair.first) + " went before " + named(pair.second);
}

std::string steps_text(const ScheduleRecord& record) {
  std::string text_out;
  int number = 0;
  for (const Step& step : record.steps) {
    char line[96];
    std::snprintf(line, sizeof line, "  step %-4d %+9.1f ms  %-10s  %-7s ", ++number, step.at_ms, text(step.role),
                  text(step.call));
    text_out += line;
    text_out += step.path;
    text_out += "  ";
    text_out += text(step.effect);
    text_out += ", ";
    text_out += text(step.reason);
    text_out += '\n';
  }
  if (record.steps_left_out > 0) {
    text_out += "  ... and " + std::to_string(record.steps_left_out) + " more operations, not kept\n";
  }
  return text_out;
}

nlohmann::json record_json(const ScheduleRecord& record) {
  nlohmann::json steps = nlohmann::json::array();
  for (const Step& step : record.steps) {
    steps.push_back({{"role", text(step.role)},
                     {"call", text(step.call)},
                     {"effect", text(step.effect)},
                     {"path", step.path},
                     {"at_ms", step.at_ms},
                     {"waited_ms", step.waited_ms},
                     {"reason", text(step.reason)}});
  }
  nlohmann::json choices = nlohmann::json::array();
  for (const Consumer choice : record.choices) choices.push_back(text(choice));
  return {{"schedule", text(record.kind)},
          {"seed", record.seed},
          {"run", record.run},
          {"staged", record.staged()},
          {"met", record.met},
          {"send_started_ms", ms_or_null(record.send_started_ms)},
          {"message_there_ms", ms_or_null(record.message_there_ms)},
          {"hook_check_arrived_ms", ms_or_null(record.hook_check_arrived_ms)},
          {"choices", choices},
          {"preempted", record.preempted},
          {"choice_steps", record.choice_steps},
          {"other_preempts", record.other_preempts},
          {"preemptions", record.preemptions},
          {"holds_ran_out", record.holds_ran_out},
          {"held_ms", record.held_ms},
          {"steps", steps},
          {"steps_left_out", record.steps_left_out},
          {"notifications", record.notifications},
          {"not_scheduled_because", record.not_scheduled_because}};
}

namespace {

// The largest count and time a record can hold: as many as a run can make.
constexpr double kMostRecordMs = 3'600'000;
constexpr std::int64_t kMostRecordCount = 1'000'000'000;

const nlohmann::json& record_key(const nlohmann::json& json, const char* key) {
  if (!json.is_object() || !json.contains(key)) throw std::runtime_error(std::string("\"") + key + "\" is missing");
  return json.at(key);
}

std::int64_t record_whole(const nlohmann::json& json, const char* key, std::int64_t least, std::int64_t most) {
  const nlohmann::json& value = record_key(json, key);
  if (!value.is_number_integer() || value.get<std::int64_t>() < least || value.get<std::int64_t>() > most) {
    throw std::runtime_error(std::string("\"") + key + "\" is " + value.dump() + ", not a whole number from " +
                             std::to_string(least) + " to " + std::to_string(most));
  }
  return value.get<std::int64_t>();
}

double record_ms(const nlohmann::json& json, const char* key) {
  const nlohmann::json& value = record_key(json, key);
  if (!value.is_number() || !(std::fabs(value.get<double>()) <= kMostRecordMs)) {
    throw std::runtime_error(std::string("\"") + key + "\" is " + value.dump() + ", not a time within " +
                             std::to_string(static_cast<long long>(kMostRecordMs)) + " ms");
  }
  return value.get<double>();
}

std::optional<double> record_ms_or_none(const nlohmann::json& json, const char* key) {
  if (!json.contains(key) || json.at(key).is_null()) return std::nullopt;
  return record_ms(json, key);
}

std::string record_text(const nlohmann::json& json, const char* key) {
  const nlohmann::json& value = record_key(json, key);
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is " + value.dump() + ", not a text");
  return value.get<std::string>();
}

const nlohmann::json& record_list(const nlohmann::json& json, const char* key) {
  const nlohmann::json& value = record_key(json, key);
  if (!value.is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
  if (value.size() > kMostSteps) throw std::runtime_error(std::string("\"") + key + "\" holds more than it may");
  return value;
}

template <typename Enum, std::size_t N>
Enum record_named(const nlohmann::json& json, const char* key, const std::array<std::pair<Enum, const char*>, N>& names) {
  const auto found = by_name(record_text(json, key), names);
  if (!found) throw std::runtime_error(std::string("\"") + key + "\" holds no known name");
  return *found;
}

std::vector<bool> record_flags(const nlohmann::json& json, const char* key, std::size_t size) {
  std::vector<bool> flags;
  if (!json.contains(key)) return std::vector<bool>(size, false);
  for (const auto& flag : record_list(json, key)) {
    if (!flag.is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" holds what is not true or false");
    flags.push_back(flag.get<bool>());
  }
  if (flags.size() != size) throw std::runtime_error(std::string("\"") + key + "\" does not match \"choices\"");
  return flags;
}

ScheduleRecord read_record(const nlohmann::json& json) {
  ScheduleRecord record;
  record.kind = record_named(json, "schedule", kKindsNamed);
  const nlohmann::json& seed = record_key(json, "seed");
  if (!seed.is_number_unsigned() && !(seed.is_number_integer() && seed.get<std::int64_t>() >= 0)) {
    throw std::runtime_error("\"seed\" is " + seed.dump() + ", not a whole number from 0 to 2^64-1");
  }
  record.seed = seed.get<std::uint64_t>();
  record.run = static_cast<int>(record_whole(json, "run", 0, kMostRecordCount));
  const nlohmann::json& met = record_key(json, "met");
  if (!met.is_boolean()) throw std::runtime_error("\"met\" is not true or false");
  record.met = met.get<bool>();
  record.send_started_ms = record_ms_or_none(json, "send_started_ms");
  record.message_there_ms = record_ms_or_none(json, "message_there_ms");
  record.hook_check_arrived_ms = record_ms_or_none(json, "hook_check_arrived_ms");
  for (const auto& choice : record_list(json, "choices")) {
    const auto consumer = choice.is_string() ? consumer_named(choice.get<std::string>()) : std::nullopt;
    if (!consumer) throw std::runtime_error("\"choices\" holds no known consumer");
    record.choices.push_back(*consumer);
  }
  record.preempted = record_flags(json, "preempted", record.choices.size());
  record.other_preempts = record_flags(json, "other_preempts", record.choices.size());
  if (json.contains("choice_steps")) {
    for (const auto& step : record_list(json, "choice_steps")) {
      if (!step.is_number_integer() || step.get<std::int64_t>() < -1 ||
          step.get<std::int64_t>() >= static_cast<std::int64_t>(kMostSteps)) {
        throw std::runtime_error("\"choice_steps\" holds what is no step");
      }
      record.choice_steps.push_back(static_cast<int>(step.get<std::int64_t>()));
    }
  }
  if (record.choice_steps.size() != record.choices.size()) record.choice_steps.assign(record.choices.size(), -1);
  record.preemptions = static_cast<int>(record_whole(json, "preemptions", 0, kMostRecordCount));
  record.holds_ran_out = static_cast<int>(record_whole(json, "holds_ran_out", 0, kMostRecordCount));
  record.held_ms = record_ms(json, "held_ms");
  for (const auto& step : record_list(json, "steps")) {
    record.steps.push_back({.role = record_named(step, "role", kRolesNamed),
                            .call = record_named(step, "call", kCallsNamed),
                            .effect = record_named(step, "effect", kEffectsNamed),
                            .path = record_text(step, "path"),
                            .at_ms = record_ms(step, "at_ms"),
                            .waited_ms = record_ms(step, "waited_ms"),
                            .reason = record_named(step, "reason", kReasonsNamed)});
  }
  record.steps_left_out = static_cast<int>(record_whole(json, "steps_left_out", 0, kMostRecordCount));
  record.notifications = static_cast<int>(record_whole(json, "notifications", 0, kMostRecordCount));
  record.not_scheduled_because = record_text(json, "not_scheduled_because");
  return record;
}

}  // namespace

ScheduleRecord record_from_json(const nlohmann::json& json) {
  try {
    return read_record(json);
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("not a schedule record: ") + error.what());
  }
}

}  // namespace shr::tools
