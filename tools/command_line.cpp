#include "command_line.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "common/word_wrap.hpp"

namespace shr::tools {
namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kOptionColumn = 32;

// CLI11's help with the tools' layout: paragraphs wrapped to the width, and an
// option shown with its value name and default alone.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kOptionColumn); }

  std::string make_description(const CLI::App* app) const override {
    const std::string description = app->get_description();
    return description.empty() ? "" : common::word_wrap(description, kWidth) + "\n";
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    std::string opts;
    if (option->get_type_size() == 0) return opts;
    if (!option->get_type_name().empty()) opts += " " + option->get_type_name();
    if (!option->get_default_str().empty()) opts += "=" + option->get_default_str();
    return opts;
  }

  // CLI11 starts each line after the first at the option column itself.
  std::string make_option_desc(const CLI::Option* option) const override {
    std::string wrapped = common::word_wrap(option->get_description(), kWidth - kOptionColumn);
    if (!wrapped.empty()) wrapped.pop_back();
    return wrapped;
  }
};

}  // namespace

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  app.formatter(std::make_shared<HelpFormatter>());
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

CLI::Validator existing_file() { return CLI::ExistingFile.description(""); }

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

CLI::Validator within(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return {};
        if (value >= low && value <= high) return {};
        char range[64];
        std::snprintf(range, sizeof range, "must be from %g to %g, got ", low, high);
        return range + text;
      },
      "", "within");
}

}  // namespace shr::tools
