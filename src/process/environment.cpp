/*
 * Builds a child's "NAME=value" list in two passes that share an index from name to position:
 * inherited entries first, then the checked overrides. Entries are replaced or appended but never
 * removed, so the stored positions stay right.
 */
#include "process/environment.hpp"

#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "process/child.hpp"

namespace shr::process {
namespace {

// An entry without '=' is its own name: find gives npos, and substr then takes everything.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

void check_override(const std::pair<std::string, std::string>& pair) {
  const auto& [name, value] = pair;
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
      value.find('\0') != std::string::npos) {
    throw ProcessError(EINVAL);
  }
}

}  // namespace

std::vector<std::string> merged_environment(
    const char* const* inherited, const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries;
  std::unordered_map<std::string, std::size_t> index;  // name -> position in entries
  for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name(name_of(text));
    // Of inherited duplicates the first wins, as emplace leaves an existing name alone.
    if (index.emplace(name, entries.size()).second) entries.push_back(std::move(text));
  }
  for (const auto& pair : overrides) {
    check_override(pair);
    std::string text = pair.first + '=' + pair.second;
    auto [where, added] = index.emplace(pair.first, entries.size());
    if (added) {
      entries.push_back(std::move(text));
    } else {
      entries[where->second] = std::move(text);
    }
  }
  return entries;
}

}  // namespace shr::process
