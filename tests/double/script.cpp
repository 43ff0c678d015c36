#include "script.hpp"

#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace vesk_double {
namespace {

// Unset and empty differ: unset gives nullopt and so the default, while an empty value still
// counts as one, which number refuses. The view points into the environment and owns nothing.
std::optional<std::string_view> script_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

[[noreturn]] void refuse(const char* name, std::string_view value, std::string_view wanted) {
  throw std::invalid_argument(std::string(name) + "='" + std::string(value) + "': expected " +
                              std::string(wanted));
}

// Words match exactly, case included. The same pass gathers them for the error text, so
// VESK_DOUBLE_STOP=later is refused with "expected one of obey obey_later ignore".
template <typename Mode>
Mode mode(const char* name, Mode fallback,
          std::initializer_list<std::pair<std::string_view, Mode>> choices) {
  const auto value = script_variable(name);
  if (!value) return fallback;
  std::string wanted = "one of";
  for (const auto& [word, choice] : choices) {
    if (word == *value) return choice;
    wanted += " ";
    wanted += word;
  }
  refuse(name, *value, wanted);
}

// nullopt when the variable is unset: a number whose presence itself turns
// something on, 0 included.
template <typename Number>
std::optional<Number> given_number(const char* name) {
  const auto value = script_variable(name);
  if (!value) return std::nullopt;
  Number result{};
  const char* end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, result);
  if (value->empty() || error != std::errc() || stop != end) refuse(name, *value, "a number");
  return result;
}

template <typename Number>
Number number(const char* name, Number fallback) {
  return given_number<Number>(name).value_or(fallback);
}

bool flag(const char* name) { return mode(name, false, {{"0", false}, {"1", true}}); }

}  // namespace

Script read_script() {
  Script script;
  if (const auto log = script_variable("VESK_DOUBLE_LOG")) script.log_path = std::string(*log);
  script.info = mode("VESK_DOUBLE_INFO", InfoMode::ok,
                     {{"ok", InfoMode::ok},
                      {"missing", InfoMode::missing},
                      {"late", InfoMode::late},
                      {"not_json", InfoMode::not_json},
                      {"trailing", InfoMode::trailing},
                      {"nul_trailing", InfoMode::nul_trailing},
                      {"fifo", InfoMode::fifo},
                      {"directory", InfoMode::directory},
                      {"latin1", InfoMode::latin1},
                      {"huge", InfoMode::huge},
                      {"long_id", InfoMode::long_id},
                      {"number", InfoMode::number},
                      {"array", InfoMode::array}});
  script.stream = mode("VESK_DOUBLE_STREAM", StreamMode::once,
                       {{"once", StreamMode::once},
                        {"none", StreamMode::none},
                        {"twice_on_line", StreamMode::twice_on_line},
                        {"after_stop", StreamMode::after_stop}});
  script.hook = mode("VESK_DOUBLE_HOOK", HookMode::none,
                     {{"none", HookMode::none},
                      {"once", HookMode::once},
                      {"hang_unread", HookMode::hang_unread}});
  script.info_delay_ms = number("VESK_DOUBLE_INFO_DELAY_MS", script.info_delay_ms);
  script.hook_exit = number("VESK_DOUBLE_HOOK_EXIT", 0);
  if (const auto text = script_variable("VESK_DOUBLE_HOOK_PRELUDE")) script.hook_prelude = *text;
  script.hook_signal = number("VESK_DOUBLE_HOOK_SIGNAL", 0);
  script.deliver_both_one_in = number("VESK_DOUBLE_DELIVER_BOTH_ONE_IN", 0u);
  script.send_exit = number("VESK_DOUBLE_SEND_EXIT", 0);
  if (const auto text = script_variable("VESK_DOUBLE_SEND_STDERR")) script.send_stderr = *text;
  script.send_hang = mode("VESK_DOUBLE_SEND_HANG", SendHang::no,
                          {{"0", SendHang::no},
                           {"1", SendHang::holding_output},
                           {"closed_output", SendHang::after_closing_output},
                           {"orphan", SendHang::orphan_holds_output}});
  script.send_linger_ms = number("VESK_DOUBLE_SEND_LINGER_MS", 0u);
  script.send_start_ms = number("VESK_DOUBLE_SEND_START_MS", 0u);
  script.stop = mode("VESK_DOUBLE_STOP", StopMode::obey,
                     {{"obey", StopMode::obey}, {"obey_later", StopMode::obey_later}, {"ignore", StopMode::ignore}});
  script.listener_exit = mode("VESK_DOUBLE_LISTENER_EXIT", ListenerExit::on_stop,
                              {{"on_stop", ListenerExit::on_stop},
                               {"after_delivery", ListenerExit::after_delivery},
                               {"killed_after_delivery", ListenerExit::killed_after_delivery}});
  if (const auto text = script_variable("VESK_DOUBLE_LISTENER_PRELUDE")) script.listener_prelude = std::string(*text);
  script.listener_stdout_bytes = number("VESK_DOUBLE_LISTENER_STDOUT_BYTES", std::size_t{0});
  script.listener_stderr_bytes = number("VESK_DOUBLE_LISTENER_STDERR_BYTES", std::size_t{0});
  script.listener_orphan = mode("VESK_DOUBLE_LISTENER_ORPHAN", ListenerOrphan::none,
                                {{"0", ListenerOrphan::none},
                                 {"1", ListenerOrphan::holds_output},
                                 {"nested", ListenerOrphan::nested},
                                 {"detached", ListenerOrphan::detached},
                                 {"kills_adopters", ListenerOrphan::kills_adopters}});
  if (const auto text = script_variable("VESK_DOUBLE_LISTENER_LAST_WORDS")) script.listener_last_words = *text;
  script.listener_last_burst_bytes = number("VESK_DOUBLE_LISTENER_LAST_BURST_BYTES", std::size_t{0});
  script.look_then_act_ms = given_number<unsigned>("VESK_DOUBLE_LOOK_THEN_ACT_MS");
  script.claim = flag("VESK_DOUBLE_CLAIM");
  if (script.claim && script.look_then_act_ms) {
    throw std::invalid_argument("VESK_DOUBLE_CLAIM=1 and VESK_DOUBLE_LOOK_THEN_ACT_MS=" +
                                std::to_string(*script.look_then_act_ms) +
                                ": expected one way to deliver, not both");
  }
  script.listener_fork = mode("VESK_DOUBLE_LISTENER_FORK", ListenerFork::none,
                              {{"0", ListenerFork::none},
                               {"1", ListenerFork::waits},
                               {"detached", ListenerFork::detached}});
  script.listener_wait = mode("VESK_DOUBLE_LISTENER_WAIT", ListenerWait::sigtimedwait,
                              {{"sigtimedwait", ListenerWait::sigtimedwait},
                               {"epoll", ListenerWait::epoll},
                               {"pulse", ListenerWait::pulse}});
  script.listener_rename = flag("VESK_DOUBLE_LISTENER_RENAME");
  return script;
}

}  // namespace vesk_double
