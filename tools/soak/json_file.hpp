// Every JSON file the soak reads back (a summary to merge, a kept run-N.json
// to replay or draw) read within bounds: such a file may have been edited,
// cut short or crafted, and one that is huge or deeply nested must be
// refused in a line, never exhaust the memory or the stack of the tool that
// reads it.
//
// The bounds lie far past any file a soak writes: a summary holds some 120
// bytes a run (a real soak of 10,000 runs writes 1.2 MB), so 64 MB holds some
// half a million runs; and no file a soak writes nests deeper than 6.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace shr::tools {

inline constexpr std::size_t kLargestJsonFile = std::size_t{64} << 20;
inline constexpr int kDeepestJson = 64;

// Why a file was not read; what() never names the file, which the caller
// does, in its own words:
//   unreadable: "<the system's description>", "not a regular file (a FIFO)"
//     (no device, FIFO or directory is read), or "<size> bytes, more than
//     the 67108864 bytes it may hold" (checked before reading, and no more
//     than that is ever read)
//   not_json:   "not JSON"
//   too_deep:   "nested deeper than 64 levels"
class JsonFileRefused : public std::runtime_error {
 public:
  enum class Why { unreadable, not_json, too_deep };
  JsonFileRefused(Why why, const std::string& what) : std::runtime_error(what), why_(why) {}
  Why why() const { return why_; }

 private:
  Why why_;
};

// The JSON value the file holds, of any type. Throws JsonFileRefused.
nlohmann::json read_json_file(const std::filesystem::path& file);

// The JSON value `text` holds, nested no deeper than kDeepestJson. Throws
// JsonFileRefused (not_json, too_deep) as above.
nlohmann::json parse_bounded_json(std::string_view text);

}  // namespace shr::tools
