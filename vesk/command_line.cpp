/*
 * Turns the arguments after the program's name into one of the Command alternatives, or throws
 * UsageError with a message for the user. parse_command_line picks by the first word and leaves
 * poll, the one command with options, to parse_poll. Only the form is checked here; whether a
 * session exists is not looked at.
 */
#include "command_line.hpp"

#include <charconv>

#include "failure.hpp"

namespace vesk {
namespace {

inline constexpr long max_pulse_seconds = 24L * 60 * 60;

std::chrono::seconds parse_pulse_interval(const std::string& text) {
  long seconds = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, seconds);
  // from_chars stops at the first character that is no digit, so "10s" is caught by end != last; a
  // number too large for long sets error, and "0" or "-5" fails the range.
  if (text.empty() || error != std::errc() || end != last || seconds < 1 || seconds > max_pulse_seconds)
    throw UsageError("--pulse-interval takes a whole number of seconds from 1 to " +
                     std::to_string(max_pulse_seconds) + ", got " + in_quotes(text));
  return std::chrono::seconds(seconds);
}

// args still begins with "poll", so the session is args[1], the mode args[2], and options start at
// 3. They may come in any order, and a repeated --pulse-interval takes the last value.
ListenOptions parse_poll(const std::vector<std::string>& args) {
  if (args.size() < 3) throw UsageError("poll needs a session name and the mode listen");
  if (args[2] != "listen") throw UsageError("unknown poll mode " + in_quotes(args[2]) + "; the one mode is listen");
  ListenOptions options;
  options.session = args[1];
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--setup") {
      options.setup = true;
    } else if (args[i] == "--pulse-interval") {
      if (i + 1 == args.size()) throw UsageError("--pulse-interval needs a number of seconds");
      // The ++i steps over the value, so the loop does not read it as an option.
      options.pulse_interval = parse_pulse_interval(args[++i]);
    } else {
      throw UsageError("unknown option " + in_quotes(args[i]) + " for poll");
    }
  }
  return options;
}

// count includes the command word itself: send with its two arguments needs 3.
void require_argument_count(const std::vector<std::string>& args, std::size_t count, const char* form) {
  if (args.size() != count) throw UsageError(std::string("usage: ") + form);
}

}  // namespace

Command parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  const std::string& command = args[0];
  if (command == "poll") return parse_poll(args);
  if (command == "send") {
    require_argument_count(args, 3, "vesk send <session> <sender>");
    return SendCommand{args[1], args[2]};
  }
  // Extra arguments are passed along instead of refused, so this command never fails at parsing.
  if (command == "hook-check") return HookCheckCommand{{args.begin() + 1, args.end()}};
  if (command == "stop") {
    require_argument_count(args, 2, "vesk stop <session>");
    return StopCommand{args[1]};
  }
  // Words after help are ignored.
  if (command == "help" || command == "--help" || command == "-h") return HelpCommand{};
  throw UsageError("unknown command " + in_quotes(command));
}

// Returns a string literal, so the pointer stays valid and must not be freed.
const char* usage_text() {
  return "usage:\n"
         "  vesk poll <session> listen [--setup] [--pulse-interval <seconds>]\n"
         "      print the session's messages as they arrive, one per line, until stopped;\n"
         "      --setup creates the session if it does not exist\n"
         "  vesk send <session> <sender>\n"
         "      queue the one-line message read from standard input\n"
         "  vesk hook-check\n"
         "      print the queued messages of the session named by VESK_SESSION_ID and\n"
         "      by {\"session_id\":\"<id>\"} on standard input; always exits 0\n"
         "  vesk stop <session>\n"
         "      stop the session's listener and wait until it has exited\n"
         "environment: NRV_HOME, the directory that holds vesk's sessions\n";
}

}  // namespace vesk
