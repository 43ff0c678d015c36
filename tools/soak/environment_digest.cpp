#include "soak/environment_digest.hpp"

#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "soak/content_hash.hpp"

extern char** environ;

namespace shr::tools {
namespace {

constexpr std::size_t kDigestDigits = 16;
constexpr std::size_t kMostNamed = 12;
constexpr std::size_t kMostVariables = 10'000;
constexpr std::size_t kLongestName = 1024;

bool is_digest(const std::string& text) {
  return text.size() == kDigestDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

EnvironmentDigest environment_digest() {
  EnvironmentDigest digest;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    digest[std::string(variable.substr(0, equals))] = sha256_hex(variable.substr(equals + 1)).substr(0, kDigestDigits);
  }
  return digest;
}

std::string environment_differences(const EnvironmentDigest& kept, const EnvironmentDigest& here) {
  std::vector<std::string> named;
  for (const auto& [name, value] : kept) {
    const auto found = here.find(name);
    if (found == here.end()) {
      named.push_back(name + " (missing here)");
    } else if (found->second != value) {
      named.push_back(name + " (differs)");
    }
  }
  for (const auto& [name, value] : here) {
    if (!kept.contains(name)) named.push_back(name + " (new here)");
  }
  std::string text;
  for (std::size_t i = 0; i < named.size() && i < kMostNamed; ++i) text += (i == 0 ? "" : ", ") + named[i];
  if (named.size() > kMostNamed) text += ", and " + std::to_string(named.size() - kMostNamed) + " more";
  return text;
}

nlohmann::json environment_json(const EnvironmentDigest& digest) { return digest; }

EnvironmentDigest environment_from_json(const nlohmann::json& json) {
  if (!json.is_object() || json.size() > kMostVariables) {
    throw std::runtime_error("soak.environment is not an object of at most 10000 variables");
  }
  EnvironmentDigest digest;
  for (const auto& [name, value] : json.items()) {
    if (name.empty() || name.size() > kLongestName || !value.is_string() || !is_digest(value.get<std::string>())) {
      throw std::runtime_error("soak.environment holds what is no variable's name and digest");
    }
    digest[name] = value.get<std::string>();
  }
  return digest;
}

}  // namespace shr::tools
