// Scratch directories that soaks killed outright left behind. A soak's
// scratch directory (a TempDir named kScratchPrefix + six characters, in
// TMPDIR) goes when the soak ends on any path it sees coming; one that is
// killed (SIGKILL, a crash) leaves it, with the isolated homes its copies
// made, for good. So each soak marks its scratch directory as its own, and
// at its start removes those whose soak is gone.
//
// A directory is judged by its owner file alone, never by its name: the
// name only picks which ones are looked at. The owner file, "owner" in the
// directory, is an owner mark (owner_mark.hpp): one line,
//
//   "<pid> <start> <pidns> <boot>\n"
//
// the soak's pid, its start time in clock ticks after boot, its PID
// namespace's inode number and the boot id. A soak in another PID namespace
// (a container, a CI job, unshare -p) or on another boot (a machine sharing
// the directory) is never judged gone, whatever its pid names here. An
// older soak's "<pid> <start>\n" is judged by pid and start time alone.
//
// A soak killed between making the directory and writing the owner file
// leaves one without: that one goes once nothing in it has changed for
// kUnmarkedScratchAge.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace shr::tools {

inline constexpr std::string_view kScratchPrefix = "stream_hook_race_soak.";

// How long a scratch directory without an owner file must have been left
// untouched before a sweep takes it as a killed soak's. A soak writes the
// file at once after making the directory, so a live one goes without it for
// a moment only; an hour leaves room for a soak stopped (SIGSTOP, a busy
// machine) between the two steps, while an abandoned one is gone the same
// day. A soak from before owner files changes its directory's entries
// (tmp/) with every run, so one that is still running is never untouched
// that long.
inline constexpr std::chrono::hours kUnmarkedScratchAge{1};

// Writes the owner file, "owner" in `scratch`, naming this process. Call it
// as soon as the directory exists: until then a sweep leaves it alone for
// kUnmarkedScratchAge.
// Throws std::system_error, whose what() is
//   "cannot mark <scratch> as this soak's: <system's description>",
// when this process's start time, PID namespace or boot id cannot be read
// or the file cannot be made (one already there included); a file half
// written is removed.
void mark_owner(const std::filesystem::path& scratch);

// Removes every directory directly in `tmp_parent` whose name begins with
// kScratchPrefix, that belongs to this process's user, and
//  - whose owner file is well formed and names a soak that is gone
//    (owner_state in owner_mark.hpp: a process of this boot and PID
//    namespace that ended, is a zombie, or whose start time differs), or
//  - that has no owner file at all, and whose own modification time and
//    those of the entries directly in it are all kUnmarkedScratchAge or more
//    in the past.
// Returns how many it removed.
//
// Left alone: a symbolic link (whatever it points to), anything not a
// directory, another user's directory, one whose owner file is not a
// readable, well-formed regular file, one whose owner is of another PID
// namespace or boot, one whose owner's state cannot be read for another
// reason than that it is gone (no descriptor left, say), and one without an
// owner file that changed within kUnmarkedScratchAge (or in the future).
// The removal is TempDir's own (common/temp_dir.hpp): no symbolic link is
// followed, and directories inside are made writable first, as the check's
// target may leave read-only ones. A directory not removed whole is not
// counted; errors are otherwise ignored, and 0 is returned when
// `tmp_parent` cannot be read.
int remove_abandoned_scratch(const std::filesystem::path& tmp_parent);

}  // namespace shr::tools
