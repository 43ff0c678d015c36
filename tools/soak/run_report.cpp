#include "soak/run_report.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace shr::tools {
namespace {

constexpr std::string_view kMsPrefix = "ms_";

// GoogleTest writes every property as a string; a number is taken as well.
std::optional<double> number_in(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

std::string first_message_line(const std::string& failure) {
  const std::size_t location_end = failure.find('\n');
  const std::string message =
      location_end == std::string::npos ? failure : failure.substr(location_end + 1);
  return message.substr(0, message.find('\n'));
}

std::optional<std::string> first_failure(const nlohmann::json& test_case) {
  const auto failures = test_case.find("failures");
  if (failures == test_case.end() || !failures->is_array()) return std::nullopt;
  for (const nlohmann::json& entry : *failures) {
    if (!entry.is_object()) continue;
    const auto text = entry.find("failure");
    if (text != entry.end() && text->is_string()) return first_message_line(text->get<std::string>());
  }
  return std::nullopt;
}

void read_test_case(const nlohmann::json& test_case, RunReport& report) {
  if (!test_case.is_object()) return;
  for (const auto& [key, value] : test_case.items()) {
    if (key == "delivered_on" && value.is_string() && !report.delivered_on) {
      report.delivered_on = value.get<std::string>();
    } else if (key.starts_with(kMsPrefix)) {
      const std::string name = key.substr(kMsPrefix.size());
      if (const auto ms = number_in(value); ms && !report.ms.contains(name)) report.ms[name] = *ms;
    }
  }
  if (!report.failure) report.failure = first_failure(test_case);
}

}  // namespace

RunReport parse_run_report(std::string_view json) {
  const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("report unreadable: not JSON");
  // find() on anything but an object finds nothing.
  const auto suites = document.find("testsuites");
  if (suites == document.end() || !suites->is_array()) {
    throw std::runtime_error("report unreadable: no testsuites array");
  }
  RunReport report;
  for (const nlohmann::json& suite : *suites) {
    if (!suite.is_object()) continue;
    const auto cases = suite.find("testsuite");
    if (cases == suite.end() || !cases->is_array()) continue;
    for (const nlohmann::json& test_case : *cases) read_test_case(test_case, report);
  }
  return report;
}

}  // namespace shr::tools
