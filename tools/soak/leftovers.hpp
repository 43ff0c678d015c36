// What runs of the check left behind, counted after they have all ended.
#pragma once

#include <filesystem>
#include <string>

namespace shr::tools {

// Entries directly in `dir`: the isolated homes that runs given it as their
// TMPDIR did not remove. 0 when it cannot be read.
int count_entries(const std::filesystem::path& dir);

// Processes other than this one whose environment holds `variable` exactly
// ("TMPDIR=/tmp/stream_hook_race_soak.x/tmp"): copies of the check or of the
// target that outlived their run outside the soak's own tree, where its
// sweep (process/strays.hpp) does not reach them; those that came back to
// the soak are ended and counted there. Processes whose environment this one
// may not read are not counted.
int count_processes_with(const std::string& variable);

}  // namespace shr::tools
