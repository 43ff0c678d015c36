// Scratch directories that soaks killed outright left behind. A soak's
// scratch directory (a TempDir named kScratchPrefix + six characters, in
// TMPDIR) goes when the soak ends on any path it sees coming; one that is
// killed (SIGKILL, a crash) leaves it, with the isolated homes its copies
// made, for good. So each soak marks its scratch directory as its own, and
// at its start removes those whose soak is gone.
//
// A directory is judged by its owner file alone, never by its name: the
// name only picks which ones are looked at. The owner file holds one line,
//
//   "<pid> <start>\n"
//
// both decimal: the soak's pid and its start time in clock ticks after boot
// (field 22 of /proc/<pid>/stat), which tells the soak from a later process
// that took over its pid.
#pragma once

#include <filesystem>
#include <string_view>

namespace shr::tools {

inline constexpr std::string_view kScratchPrefix = "stream_hook_race_soak.";

// Writes the owner file, "owner" in `scratch`, naming this process. Call it
// as soon as the directory exists: until then a sweep leaves it alone anyway.
// Throws std::system_error, whose what() is
//   "cannot mark <scratch> as this soak's: <system's description>",
// when this process's start time cannot be read or the file cannot be made
// (one already there included); a file half written is removed.
void mark_owner(const std::filesystem::path& scratch);

// Removes every directory directly in `tmp_parent` whose name begins with
// kScratchPrefix, that belongs to this process's user, and whose owner file
// is well formed and names a process that is gone, a zombie, or one whose
// start time differs (the pid was reused). Returns how many it removed.
//
// Left alone: a symbolic link (whatever it points to), anything not a
// directory, another user's directory, one without a readable, well-formed
// regular owner file, and one whose owner's state cannot be read for another
// reason than that it is gone. The removal is TempDir's own
// (common/temp_dir.hpp): no symbolic link is followed, and directories inside
// are made writable first, as the check's target may leave read-only ones. A
// directory not removed whole is not counted; errors are otherwise ignored,
// and 0 is returned when `tmp_parent` cannot be read.
int remove_abandoned_scratch(const std::filesystem::path& tmp_parent);

}  // namespace shr::tools
