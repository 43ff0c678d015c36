#include "command_line.hpp"

#include <string>

namespace shr::tools {

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    // CLI11's own statuses tell apart kinds of refusal; the tools promise a
    // single status for any refused command line, as most command-line tools do.
    return app.exit(error) == 0 ? 0 : 2;
  }
}

CLI::Validator positive() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return {};
        return value > 0 ? std::string() : "must be greater than 0, got " + text;
      },
      // The option's own description says what it takes; the usage stays short.
      "", "positive");
}

CLI::Validator one_of(std::vector<std::string> words) {
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        std::string listed;
        for (const std::string& word : words) {
          if (word == text) return {};
          listed += (listed.empty() ? "" : ", ") + word;
        }
        return "must be one of " + listed + ", got " + text;
      },
      "", "one of");
}

CLI::Validator at_most(long long limit) {
  return CLI::Validator(
      [limit](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return {};
        return value <= static_cast<double>(limit)
                   ? std::string()
                   : "must be at most " + std::to_string(limit) + ", got " + text;
      },
      "", "at most");
}

}  // namespace shr::tools
