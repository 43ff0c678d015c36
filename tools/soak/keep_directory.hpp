// Where one soak keeps the output and reports of its failing runs: a
// directory of its own under the user's --keep path,
//
//   <keep>/soak-<YYYYMMDD-HHMMSS>-<pid>
//
// named by the local time of the soak's start and the soak's pid, so that
// soaks that share a keep path never mix their runs, and a later soak never
// writes over an earlier one's. A name already taken (a second directory in
// the same second by the same process, or one left by a process with the
// same pid) gets "-2", "-3", ... appended: the directory is always made
// afresh, never reused.
//
// It is made before the first run, so that a keep path that cannot take
// failures stops the soak at once rather than after hours, when the first
// failure would be lost. A soak without failures leaves nothing behind: its
// directory goes when this object does, if it is still empty.
//
// A soak killed outright (SIGKILL) cannot remove its directory, so a later
// soak does, when it is still empty and its soak is known to be gone. For
// that each soak's directory has an owner mark (owner_mark.hpp) beside it,
//
//   <keep>/.soak-<YYYYMMDD-HHMMSS>-<pid>[-<n>].owner
//
// made before the directory and removed after it, so that at no step is a
// directory there without a mark naming it. The mark goes when the soak
// ends, whether or not it kept failures. Beside the directory rather than
// in it, the mark never mixes with the kept runs, and an empty directory is
// empty. Directories with no mark (those of soaks from before marks, or
// anyone else's) are never removed.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace shr::tools {

// A keep path that cannot take failures. what() is one line:
//   "cannot keep failures in <path>: <system's description>"
// where <path> is the keep path as given when it cannot be made or is no
// directory, and the soak's own directory in it when that, or its owner
// mark, cannot be made or written in.
class KeepDirectoryError : public std::runtime_error {
 public:
  KeepDirectoryError(const std::filesystem::path& path, int system_error);

  // The errno value behind the error.
  int error() const noexcept { return error_; }

 private:
  int error_;
};

class KeepDirectory {
 public:
  // Makes `keep` with any missing parents, then the soak's owner mark and
  // directory in it (named by `start`, the soak's start, in local time as TZ
  // says), and proves it can write there by making and removing a file.
  // Throws KeepDirectoryError when any step fails; the soak's directory and
  // mark made by then are removed again, `keep` and its parents stay.
  explicit KeepDirectory(const std::filesystem::path& keep,
                         std::chrono::system_clock::time_point start = std::chrono::system_clock::now());
  KeepDirectory(const KeepDirectory&) = delete;
  KeepDirectory& operator=(const KeepDirectory&) = delete;
  // Removes the soak's directory if it is still empty, then its owner mark;
  // errors are ignored. Never removes `keep` or anything in the directory.
  ~KeepDirectory();

  // The soak's directory: `keep` / "soak-<YYYYMMDD-HHMMSS>-<pid>[-<n>]".
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path mark_;
};

// What soaks killed outright left in `keep`: for every owner mark there, of
// this user's and naming a soak that is gone (owner_state in owner_mark.hpp:
// never one of another PID namespace or boot, nor one whose state cannot be
// read), removes the directory it names if that is a directory of this
// user's that is empty once its file ".probe" is gone (what a soak killed
// while it proved the directory leaves; never a kept run), then the mark. A
// directory that holds anything else stays, its kept failures with it; only
// the mark goes. Where the name is a link or anything but a directory of
// this user's, both it and the mark stay. Returns how many directories it
// removed; errors are ignored, and 0 is returned when `keep` cannot be read.
int remove_abandoned_keep_directories(const std::filesystem::path& keep);

}  // namespace shr::tools
