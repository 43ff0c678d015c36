// Reading back what a soak wrote (its --json summary, a kept run's record),
// which may have been edited, cut short or crafted since: every count is a
// whole number within a bound that no sum of such counts can overflow, every
// time is finite and no longer than a run, and a value that is not is refused
// with a message that names where it stands and what it is.
//
// Each reader takes the value and its path of keys ("parts.contend.failed")
// and throws std::runtime_error with one of:
//   "<path> missing"
//   "<path> is <value>, not an object" (or "not a list", "not a text")
//   "<path> is <value>, not a count from <least> to 1000000000"
//   "<path> is <value>, not a seed from 0 to 18446744073709551615"
//   "<path> is <value>, not <what> from <low> to <high><unit>"
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shr::tools {

// The most runs one summary, or a merge of several, may hold, and so the
// bound of every count of runs or leftovers in it: far past any soak, and
// far enough below the largest int that no sum of two overflows.
inline constexpr std::int64_t kMostCount = 1'000'000'000;
// The longest time within a run, in ms, whether a phase, a delivery latency
// or an offset from the hook-check's start: an hour, far past the 3 minutes
// the soak lets a run last.
inline constexpr double kMostMs = 3'600'000;
// The most seconds a summary may say its soaks took: some 30 years.
inline constexpr double kMostSeconds = 1e9;

// "parts.contend" and "runs" give "parts.contend.runs"; "" and "runs" give
// "runs". A key that is not plain printable text stands in its quoted form
// (common/text.hpp), so that a path never carries a terminal's control codes.
std::string key_path(std::string_view path, std::string_view key);

// The value as JSON text, ASCII only, cut after 40 characters with "...".
std::string value_text(const nlohmann::json& value);

// The member `key` of `object`, which stands at `path`.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key, std::string_view path);

const nlohmann::json& object_of(const nlohmann::json& value, std::string_view path);
const nlohmann::json& list_of(const nlohmann::json& value, std::string_view path);
std::string text_of(const nlohmann::json& value, std::string_view path);
int count_of(const nlohmann::json& value, std::string_view path, std::int64_t least = 0);
std::uint64_t seed_of(const nlohmann::json& value, std::string_view path);
// A finite number from `low` to `high`; `what` and `unit` name it in the
// refusal, e.g. "a time" and " ms".
double number_of(const nlohmann::json& value, std::string_view path, double low, double high, std::string_view what,
                 std::string_view unit);
// A time within a run: from -kMostMs to kMostMs ms.
double ms_of(const nlohmann::json& value, std::string_view path);

// The sum of counts read as above, in 64 bits: no map that fits in memory
// holds enough of them to overflow it.
std::int64_t sum_of_counts(const std::map<std::string, int>& counts);

}  // namespace shr::tools
