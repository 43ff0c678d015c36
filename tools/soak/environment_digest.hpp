// The environment a run was made in, as a kept run records it: each
// variable's name with a digest of its value, never the value itself, which
// may hold a secret. A replay made in another environment names the
// variables that differ: a target's setting missing from a replay's
// environment can keep a failure from coming back.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace shr::tools {

// Name to the first 16 hexadecimal digits of the value's SHA-256.
using EnvironmentDigest = std::map<std::string, std::string>;

// This process's environment.
EnvironmentDigest environment_digest();

// The variables whose values differ, by name, in order: "A (differs),
// B (missing here), C (new here)", at most 12 of them and then "and 3
// more"; "" when none does.
std::string environment_differences(const EnvironmentDigest& kept, const EnvironmentDigest& here);

// As a kept run holds it, and back; from_json throws std::runtime_error
// when it is not an object of at most 10000 names of at most 1024 bytes,
// each to a digest of 16 hexadecimal digits.
nlohmann::json environment_json(const EnvironmentDigest& digest);
EnvironmentDigest environment_from_json(const nlohmann::json& json);

}  // namespace shr::tools
