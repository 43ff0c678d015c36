#include "soak/json_file.hpp"

#include <system_error>

#include "common/read_file.hpp"

namespace shr::tools {

nlohmann::json parse_bounded_json(std::string_view text) {
  // The parser keeps its own stack of open values, so that it reads any
  // depth; a value past the bound is discarded as it opens, so that nothing
  // that deep is ever built (nor torn down again).
  bool too_deep = false;
  const nlohmann::json::parser_callback_t within = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= kDeepestJson) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text, within, false);
  if (too_deep) {
    throw JsonFileRefused(JsonFileRefused::Why::too_deep,
                          "nested deeper than " + std::to_string(kDeepestJson) + " levels");
  }
  if (value.is_discarded()) throw JsonFileRefused(JsonFileRefused::Why::not_json, "not JSON");
  return value;
}

nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::string text;
  try {
    text = shr::common::read_regular_file(file, kLargestJsonFile);
  } catch (const std::system_error& error) {
    throw JsonFileRefused(JsonFileRefused::Why::unreadable, error.code().message());
  } catch (const std::runtime_error& error) {
    // Its text starts with the path, which the caller names already.
    const std::string what = error.what();
    const std::string named = file.string() + ": ";
    throw JsonFileRefused(JsonFileRefused::Why::unreadable,
                          what.starts_with(named) ? what.substr(named.size()) : what);
  }
  return parse_bounded_json(text);
}

}  // namespace shr::tools
