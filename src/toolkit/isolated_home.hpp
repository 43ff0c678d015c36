// The isolated home: a fresh directory under the system's temporary directory
// that stands in for the user's home for every target process the check
// starts, seeded with the agent host's settings and the target's live-agent
// registry. The user's real home is never touched.
#pragma once

#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "common/temp_dir.hpp"

namespace shr::toolkit {

// Owns one directory; releasing the handle removes it with everything in it,
// errors ignored.
class IsolatedHome {
 public:
  explicit IsolatedHome(common::TempDir directory) : directory_(std::move(directory)) {}

  // The directory's absolute path; valid while the handle lives.
  const std::filesystem::path& path() const { return directory_.path(); }

 private:
  common::TempDir directory_;
};

// The live-agent registry with no live agent in it, as the target reads it.
inline constexpr std::string_view kRegistryText = R"({"ids":[],"last_used":""})";

// The agent host's settings naming the target: `target` with every backslash
// turned into a forward slash, in "VESK" and, followed by " live", in "LIVE".
std::string settings_text(std::string_view target);

// Creates a new directory exclusively in the system's temporary directory
// ($TMPDIR, else /tmp) and seeds it with .claude/settings.json (naming
// target_path()) and .claude/LIVE_AGENT_IDS.json. Any error fails the check
// generically; a failure while seeding leaves nothing behind.
IsolatedHome setup_home(std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
