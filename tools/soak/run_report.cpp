#include "soak/run_report.hpp"

#include <sys/stat.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "common/read_file.hpp"
#include "soak/json_file.hpp"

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
  // The whole string must be a number: "12.5" gives 12.5, while "12.5ms" stops early and is
  // refused.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// Drops the location line, then cuts at the next line break: "a.cpp:7\nno token\nmore" gives "no
// token". Text of a single line is kept whole.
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
      // "ms_total" is stored as "total". A value that is no number does not claim the name, so a
      // later test case can still supply it.
      if (const auto ms = number_in(value); ms && !report.ms.contains(name)) report.ms[name] = *ms;
    }
  }
  if (!report.failure) report.failure = first_failure(test_case);
}

}  // namespace

std::optional<std::string> read_run_report(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (S_ISREG(info.st_mode) && size > kLargestRunReport) {
    const nlohmann::json stand_in = {{kReportLeftOut, std::to_string(size) + " bytes, more than the " +
                                                          std::to_string(kLargestRunReport) +
                                                          " bytes a run's report may hold"}};
    return stand_in.dump();
  }
  try {
    return common::read_regular_file(file, kLargestRunReport);
  } catch (const std::exception&) {  // gone, not a regular file, or grown past the bound meanwhile
    return std::nullopt;
  }
}

RunReport parse_run_report(std::string_view json) {
  // Nested without bound, a report could exhaust the stack of whatever
  // walks it; the check writes one a few levels deep.
  nlohmann::json document;
  try {
    document = parse_bounded_json(json);
  } catch (const JsonFileRefused& refused) {
    throw std::runtime_error(std::string("report unreadable: ") + refused.what());
  }
  if (const auto left_out = document.find(kReportLeftOut);
      document.is_object() && left_out != document.end() && left_out->is_string()) {
    throw std::runtime_error("report unreadable: " + left_out->get<std::string>());
  }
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
