#include "soak/summary_value.hpp"

#include <cmath>
#include <stdexcept>

#include "common/text.hpp"

namespace shr::tools {
namespace {

constexpr std::size_t kLongestValueText = 40;

[[noreturn]] void refuse(std::string_view path, const nlohmann::json& value, const std::string& not_what) {
  throw std::runtime_error(std::string(path) + " is " + value_text(value) + ", not " + not_what);
}

// Drops the fraction, so limits read as "5" rather than the "5.000000" of std::to_string on a
// double.
std::string whole_text(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

std::string key_path(std::string_view path, std::string_view key) {
  return (path.empty() ? std::string() : std::string(path) + ".") + common::shown(key);
}

std::string value_text(const nlohmann::json& value) {
  // Non-ASCII characters are escaped, so the cut below cannot split a UTF-8 sequence, and invalid
  // UTF-8 is replaced instead of making dump throw.
  std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  if (text.size() > kLongestValueText) text = text.substr(0, kLongestValueText) + "...";
  return text;
}

// Returns a reference into `object`, which must outlive it. A key that holds null counts as
// present.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key, std::string_view path) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(key_path(path, key) + " missing");
  return *found;
}

const nlohmann::json& object_of(const nlohmann::json& value, std::string_view path) {
  if (!value.is_object()) refuse(path, value, "an object");
  return value;
}

const nlohmann::json& list_of(const nlohmann::json& value, std::string_view path) {
  if (!value.is_array()) refuse(path, value, "a list");
  return value;
}

std::string text_of(const nlohmann::json& value, std::string_view path) {
  if (!value.is_string()) refuse(path, value, "a text");
  return value.get<std::string>();
}

// A number written as 3.0 is refused, being stored as a float. `least` must not be negative,
// because the unsigned branch casts it to std::uint64_t.
int count_of(const nlohmann::json& value, std::string_view path, std::int64_t least) {
  const std::string range = "a count from " + std::to_string(least) + " to " + std::to_string(kMostCount);
  if (!value.is_number_integer()) refuse(path, value, range);
  if (value.is_number_unsigned()) {
    const auto count = value.get<std::uint64_t>();
    if (count < static_cast<std::uint64_t>(least) || count > static_cast<std::uint64_t>(kMostCount)) {
      refuse(path, value, range);
    }
    return static_cast<int>(count);
  }
  const auto count = value.get<std::int64_t>();
  if (count < least || count > kMostCount) refuse(path, value, range);
  return static_cast<int>(count);
}

std::uint64_t seed_of(const nlohmann::json& value, std::string_view path) {
  // Non-negative integers may be stored as signed or unsigned, so both are taken.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return value.get<std::uint64_t>();
  }
  refuse(path, value, "a seed from 0 to 18446744073709551615");
}

double number_of(const nlohmann::json& value, std::string_view path, double low, double high, std::string_view what,
                 std::string_view unit) {
  const std::string range =
      std::string(what) + " from " + whole_text(low) + " to " + whole_text(high) + std::string(unit);
  if (!value.is_number()) refuse(path, value, range);
  const double number = value.get<double>();
  // NaN is neither below low nor above high, so the comparisons alone would let it through.
  if (!std::isfinite(number) || number < low || number > high) refuse(path, value, range);
  return number;
}

double ms_of(const nlohmann::json& value, std::string_view path) {
  return number_of(value, path, -kMostMs, kMostMs, "a time", " ms");
}

std::int64_t sum_of_counts(const std::map<std::string, int>& counts) {
  // Summed in 64 bits: two counts of 2000000000 would overflow a 32-bit int.
  std::int64_t sum = 0;
  for (const auto& [key, count] : counts) sum += count;
  return sum;
}

}  // namespace shr::tools
